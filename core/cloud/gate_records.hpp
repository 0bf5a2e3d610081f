// The gate's record of library verify runs: one verify_runs row per run that reached
// its end, only ever added. The gate reads the newest row of the job. The table is made
// by the job database's schema (core/store/db_schema.cpp), as is backup_runs, which the
// gate reads as well.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/proof/verify.hpp"

namespace lu::gate {

struct VerifyRun {
  std::int64_t id = 0;
  std::string library;
  std::int64_t at = 0;
  std::string manifest;
  std::int64_t listed = 0, ok = 0, bytes = 0, missing = 0, mismatched = 0, unreadable = 0;
};

// Stores one verify run of the library folder (at = now) and answers the row.
Result<VerifyRun> record_verify_run(sqlite::Connection& conn, std::int64_t job_id,
                                    const std::filesystem::path& library, const verify::VerifyOutcome& outcome);

}  // namespace lu::gate
