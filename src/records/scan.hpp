// The page records of the scan: its totals, the ledger report, the summary that joins
// them and the scan's progress. The entries of the source list are written by hand in
// src/commands/sources.cpp and declared in scan.cpp.
#pragma once

#include <string_view>
#include <tuple>

#include "core/scan/scan_run.hpp"
#include "core/scan/scan_totals.hpp"
#include "core/store/library_report.hpp"
#include "src/records/page_record.hpp"

namespace lu::contract {

// Counts keyed by a kind, a source path or an outcome word, keys in byte order.
template <>
struct Record<scan::ScanTotals> {
  using T = scan::ScanTotals;
  static constexpr std::string_view name = "ScanTotals";
  static constexpr auto members = std::tuple{
      field("files", &T::files),
      field("by_kind", &T::by_kind, counts),
      field("by_source", &T::by_source, counts),
      field("placeholders", &T::placeholders),
      field("packages", &T::packages),
      field("skipped", &T::skipped),
      field("unreadable", &T::unreadable),
      field("undated", &T::undated),
      field("bytes_total", &T::bytes_total),
      field("bytes_hashed", &T::bytes_hashed),
      field("light_files", &T::light_files),
      field("bytes_light", &T::bytes_light),
      field("takeout_linked", &T::takeout_linked),
      field("complete", &T::complete),
  };
};

template <>
struct Record<library::LedgerReport> {
  using T = library::LedgerReport;
  static constexpr std::string_view name = "LedgerReport";
  static constexpr auto members = std::tuple{
      field("files", &T::files),
      field("with_outcome", &T::with_outcome),
      field("missing", &T::missing),
      field("duplicated", &T::duplicated),
      field("orphaned", &T::orphaned),
      field("dangling_targets", &T::dangling_targets),
      field("by_outcome", &T::by_outcome, counts),
      field("metadata_enriched", &T::metadata_enriched),
      field("enriched_inconsistent", &T::enriched_inconsistent),
      field("copies_without_hash", &T::copies_without_hash),
  };
};

// The answer of scan_summary and the payload of "scan-done".
template <>
struct Record<scan::ScanSummary> {
  using T = scan::ScanSummary;
  static constexpr std::string_view name = "ScanSummary";
  static constexpr auto members = std::tuple{field("summary", &T::summary), field("ledger", &T::ledger),
                                             field("ledger_complete", &T::ledger_complete)};
};

// The payload of "scan-progress": unknown totals and estimate are null.
template <>
struct Record<scan::ProgressSnapshot> {
  using T = scan::ProgressSnapshot;
  static constexpr std::string_view name = "ScanProgress";
  static constexpr auto members = std::tuple{
      field("files_seen", &T::files_seen),
      field("files_read", &T::files_read),
      field("bytes_seen", &T::bytes_seen),
      field("bytes_read", &T::bytes_read),
      field("current_source", &T::current_source, lossy),
      field("elapsed_secs", &T::elapsed_secs),
      field("read_rate", &T::read_rate),
      field("files_total", &T::files_total),
      field("bytes_total", &T::bytes_total),
      field("eta_secs", &scan::eta_secs),
  };
};

}  // namespace lu::contract
