// The ledger report: counts over the ledger, the files, the library copies and the
// metadata written into them that prove every scanned file has exactly one outcome.
// Assumes an open, migrated connection; only reads, all counts from one snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::library {

struct LedgerReport {
  std::uint64_t files = 0;                  // files of the job
  std::uint64_t with_outcome = 0;           // files with exactly one ledger row
  std::uint64_t missing = 0;                // files without a ledger row
  std::uint64_t duplicated = 0;             // files with more than one ledger row
  std::uint64_t orphaned = 0;               // ledger rows whose file is gone
  std::uint64_t dangling_targets = 0;       // duplicate_of/merged_into without a kept target
  std::map<std::string, std::uint64_t> by_outcome;  // ledger rows per stored word
  std::uint64_t metadata_enriched = 0;      // enrichment rows that wrote something
  std::uint64_t enriched_inconsistent = 0;  // enrichment rows that no longer fit
  std::uint64_t copies_without_hash = 0;    // library copies of files without BLAKE3

  // files == with_outcome and every fault count 0 (metadata_enriched and by_outcome
  // take no part). The one rule every user of the report applies.
  bool complete() const;

  // "LedgerReport { files: 1, ..., by_outcome: {\"kept\": 1}, ... }": the form used in
  // the messages that refuse to finish a build or write a manifest.
  std::string text() const;
};

// Counts the report for one job. Every query runs inside one read transaction (or the
// caller's transaction when one is open), so the counts agree with each other even
// while another connection writes. The first failure is answered (kind other).
Result<LedgerReport> ledger_report(sqlite::Connection& conn, std::int64_t job_id);

}  // namespace lu::library
