// What the build keeps, sets aside and proves, in files and bytes of the sources. The
// ledger learns of the review's set-aside decisions only while the build runs, so the
// summary joins the ledger's totals with those decisions: a file the review sets aside
// counts as set aside even while its ledger row still says kept, and the numbers do not
// jump when the build moves it. Only reads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::apply {

struct FilesBytes {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Ledger outcome word to its files and bytes; an outcome nobody has is absent.
using OutcomeTotals = std::map<std::string, FilesBytes>;

Result<OutcomeTotals> outcome_totals(sqlite::Connection& conn, std::int64_t job_id);
// Every scanned file of the job: count and bytes.
Result<FilesBytes> input_totals(sqlite::Connection& conn, std::int64_t job_id);

struct ApplySummary {
  std::optional<std::string> library;
  std::uint64_t files_in = 0;
  std::uint64_t kept = 0;
  std::uint64_t kept_bytes = 0;
  std::uint64_t set_aside = 0;
  std::uint64_t set_aside_bytes = 0;
  std::uint64_t proven_copies = 0;
  std::uint64_t proven_bytes = 0;
  std::uint64_t merged_copies = 0;
  std::uint64_t merged_bytes = 0;
  std::uint64_t unresolved_groups = 0;
};

Result<ApplySummary> summary(sqlite::Connection& conn, std::int64_t job_id);

}  // namespace lu::apply
