// Counts and sums over the job's file and ledger rows, for the build's summary, the
// certificate and the safe-to-erase gate: each a single aggregate statement over the
// job's (or one source's) index, answered as numbers, never as rows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/store/db.hpp"

namespace lu::db {

struct FileTally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Every file row of the job.
Result<FileTally> job_file_tally(Connection& conn, std::int64_t job_id);
// The job's files with a ledger row, by outcome word.
Result<std::map<std::string, FileTally>> ledger_outcome_tallies(Connection& conn, std::int64_t job_id);

// One file's size and ledger outcome word (empty without a ledger row); none without a
// file row.
struct FileSizeOutcome {
  std::uint64_t size = 0;
  std::string outcome;
};
Result<std::optional<FileSizeOutcome>> file_size_outcome(Connection& conn, std::int64_t file_id);

// One source of the job: its files, those with a ledger row, and their bytes.
struct SourceTally {
  std::uint64_t files = 0;
  std::uint64_t accounted = 0;
  std::uint64_t bytes = 0;
};
Result<SourceTally> source_tally(Connection& conn, std::int64_t job_id, std::int64_t source_id);

// The seven counts the gate judges one source's ledger by, taken in this order so that
// the first failing statement is the one answered: its files, those without an outcome,
// copies that point at no kept file, files whose copy is not in the library, skipped
// files, skipped files inside a package, and unreadable or non-media files.
struct SourceLedgerCounts {
  std::int64_t total = 0, no_outcome = 0, dangling = 0, not_in_library = 0, skipped = 0, package = 0, unreadable = 0;
};
Result<SourceLedgerCounts> source_ledger_counts(Connection& conn, std::int64_t job_id, std::int64_t source_id);
// Those seven statements (?1 job, ?2 source), so that their query plans can be looked at.
std::span<const std::string_view> source_ledger_count_statements();

}  // namespace lu::db
