// Which job a long job works on: its database file, the data folder the write guard lets
// it write under, and the job's id. Every engine job entry (scan, analysis, build) starts
// from it; a job that needs more holds it beside its own inputs.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/store/guard.hpp"

namespace lu::db {

struct JobRef {
  guard::WritableRoots data_roots;  // the data folder as setup resolved it
  std::filesystem::path db_path;
  std::int64_t job_id = 0;
};

}  // namespace lu::db
