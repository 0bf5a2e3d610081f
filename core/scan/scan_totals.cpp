/*
 * Sums grouped database rows into the totals of a job and joins them with the ledger report. File
 * figures come from the stored records, skipped and unreadable counts from the ledger, and the
 * first database error ends the work. Every summary built here passes the consistency check before
 * its totals are moved into place.
 */
#include "core/scan/scan_totals.hpp"

#include "core/store/db_scan_rows.hpp"
#include "core/base/diag_panic.hpp"

namespace lu::scan {

void check_totals(const ScanTotals& t) {
  // Every record has one kind, and a part is never more than its whole: a summary whose
  // figures do not add up would tell a person photos are safe that were never counted.
  std::uint64_t kinds = 0;
  for (const auto& [kind, n] : t.by_kind) kinds += n;
  LU_ASSERT(kinds == t.files);
  LU_ASSERT(t.placeholders <= t.files && t.packages <= t.files && t.light_files <= t.files);
  LU_ASSERT(t.undated <= t.files && t.takeout_linked <= t.files);
  // The first half guards the subtraction in the second, which would otherwise wrap. With 100
  // bytes in total and 70 hashed, at most 30 may be light.
  LU_ASSERT(t.bytes_hashed <= t.bytes_total && t.bytes_light <= t.bytes_total - t.bytes_hashed);
}

Result<ScanTotals> scan_totals(db::Connection& conn, std::int64_t job_id) {
  auto sources = db::list_sources(conn, job_id);
  if (!sources) return fail(sources.error());
  std::map<std::int64_t, std::string> paths;
  for (const auto& s : *sources) paths[s.id] = s.path;

  ScanTotals t;
  auto read = db::for_each_file_totals(conn, job_id, [&](const db::FileTotalsRow& row) {
    t.files += row.files;
    t.placeholders += row.placeholders;
    t.packages += row.packages;
    t.undated += row.undated;
    t.bytes_total += row.bytes_total;
    t.bytes_hashed += row.bytes_hashed;
    t.light_files += row.light_files;
    t.bytes_light += row.bytes_light;
    t.takeout_linked += row.takeout_linked;
    // The same row.files goes into the overall count and into its kind, which is what makes the
    // kinds add up in check_totals.
    t.by_kind[row.kind] += row.files;
    auto it = paths.find(row.source_id);
    if (it != paths.end()) t.by_source[it->second] += row.files;
  });
  if (!read) return fail(read.error());
  auto ledger = db::ledger_skip_counts(conn, job_id);
  if (!ledger) return fail(ledger.error());
  t.skipped = ledger->skipped;
  t.unreadable = ledger->unreadable;
  return t;
}

ScanSummary make_summary(ScanTotals totals, library::LedgerReport report, std::optional<bool> complete) {
  check_totals(totals);
  ScanSummary s{std::move(totals), std::move(report), false};
  // Asks the copy inside the summary, because report itself was moved from on the line above.
  s.ledger_complete = s.ledger.complete();
  // A given value wins, even false: a stopped scan stays incomplete although its ledger may be
  // complete.
  s.summary.complete = complete.value_or(s.ledger_complete);
  return s;
}

Result<ScanSummary> job_summary(db::Connection& conn, std::int64_t job_id, std::optional<bool> complete) {
  auto totals = scan_totals(conn, job_id);
  if (!totals) return fail(totals.error());
  auto report = library::ledger_report(conn, job_id);
  if (!report) return fail(report.error());
  return make_summary(std::move(*totals), std::move(*report), complete);
}

}  // namespace lu::scan
