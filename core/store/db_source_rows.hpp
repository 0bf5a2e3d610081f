// The sources rows that the source commands write and show: adding a source to a job
// (a path added twice keeps its first row) and the counts listed with each source.
// Assumes an open, migrated connection; every value is a bound parameter.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/base/error.hpp"
#include "core/store/db.hpp"

namespace lu::db {

// Adds the path as a source of the job with the kind's stored word; a path the job has
// already keeps its row and kind. The path is stored as its bytes.
Status insert_source(Connection& conn, std::int64_t job_id, SourceKind kind, const std::filesystem::path& path);

struct SourceCounts {
  bool read_only = false;
  std::uint64_t placeholders = 0;
  std::uint64_t packages = 0;
  std::uint64_t files = 0;  // file records of the job from this source
};

// The counts of one source of the job; all zero for an id without a row.
Result<SourceCounts> source_counts(Connection& conn, std::int64_t job_id, std::int64_t source_id);

}  // namespace lu::db
