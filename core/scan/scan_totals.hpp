// What a job's scan found, counted from the database: the totals of its file records
// (by kind, by source, placeholders, packages, skipped, unreadable, undated, bytes
// fingerprinted in full or lightly, Takeout links) and the summary that joins them with
// the ledger report. Reads only: two grouped queries and the ledger report; never a
// query per file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/store/db.hpp"
#include "core/store/library_report.hpp"
#include "core/base/error.hpp"

namespace lu::scan {

struct ScanTotals {
  std::uint64_t files = 0;
  std::map<std::string, std::uint64_t> by_kind;    // kind text -> records
  std::map<std::string, std::uint64_t> by_source;  // source path -> records
  std::uint64_t placeholders = 0;
  std::uint64_t packages = 0;
  std::uint64_t skipped = 0;     // ledger rows skipped or skipped_non_media
  std::uint64_t unreadable = 0;  // ledger rows unreadable
  std::uint64_t undated = 0;     // photos and videos, not placeholders, without a best date
  std::uint64_t bytes_total = 0;
  std::uint64_t bytes_hashed = 0;  // bytes of records with a full BLAKE3
  std::uint64_t light_files = 0;   // records with a light key and no BLAKE3
  std::uint64_t bytes_light = 0;
  std::uint64_t takeout_linked = 0;  // records linked to a Takeout sidecar
  bool complete = false;             // whether the last scan ran to its end
};

// The totals of the job with complete false. A record whose source row is gone counts
// everywhere but in by_source. Errors: the database's.
Result<ScanTotals> scan_totals(db::Connection& conn, std::int64_t job_id);

struct ScanSummary {
  ScanTotals summary;
  library::LedgerReport ledger;
  bool ledger_complete = false;
};

// The summary of totals and report, with ledger_complete from the report's rule and the
// totals' complete set to `complete`, or to ledger_complete when none is given.
// Panics when the totals do not add up (the kinds' counts to the files, each part within
// its whole); make_summary checks every summary with it.
void check_totals(const ScanTotals& t);

ScanSummary make_summary(ScanTotals totals, library::LedgerReport report, std::optional<bool> complete);

// The summary of the job as stored: scan_totals and the ledger report, made into one by
// make_summary with `complete`. Errors: the database's.
Result<ScanSummary> job_summary(db::Connection& conn, std::int64_t job_id, std::optional<bool> complete);

}  // namespace lu::scan
