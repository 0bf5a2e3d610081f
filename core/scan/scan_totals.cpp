#include "core/scan/scan_totals.hpp"

#include "core/base/diag_panic.hpp"

namespace lu::scan {

namespace {

constexpr const char* kTotalsSql =
    "SELECT source_id, kind, count(*), sum(is_placeholder=1), sum(is_package=1),\n"
    "       sum(kind IN ('photo','video') AND is_placeholder=0 AND best_date IS NULL),\n"
    "       sum(size), sum(CASE WHEN blake3 IS NOT NULL THEN size ELSE 0 END),\n"
    "       sum(blake3 IS NULL AND light_key IS NOT NULL),\n"
    "       sum(CASE WHEN blake3 IS NULL AND light_key IS NOT NULL THEN size ELSE 0 END),\n"
    "       sum(sidecar_id IS NOT NULL)\n"
    "FROM files WHERE job_id=?1 GROUP BY source_id, kind";

constexpr const char* kLedgerSql =
    "SELECT coalesce(sum(outcome IN ('skipped','skipped_non_media')),0), coalesce(sum(outcome='unreadable'),0) "
    "FROM ledger WHERE job_id=?1";

std::uint64_t u64(const sqlite::Statement& st, int col) {
  return static_cast<std::uint64_t>(st.int64(col).value_or(0));
}

}  // namespace

void check_totals(const ScanTotals& t) {
  // Every record has one kind, and a part is never more than its whole: a summary whose
  // figures do not add up would tell a person photos are safe that were never counted.
  std::uint64_t kinds = 0;
  for (const auto& [kind, n] : t.by_kind) kinds += n;
  LU_ASSERT(kinds == t.files);
  LU_ASSERT(t.placeholders <= t.files && t.packages <= t.files && t.light_files <= t.files);
  LU_ASSERT(t.undated <= t.files && t.takeout_linked <= t.files);
  LU_ASSERT(t.bytes_hashed <= t.bytes_total && t.bytes_light <= t.bytes_total - t.bytes_hashed);
}

Result<ScanTotals> scan_totals(db::Connection& conn, std::int64_t job_id) {
  auto sources = db::list_sources(conn, job_id);
  if (!sources) return fail(sources.error());
  std::map<std::int64_t, std::string> paths;
  for (const auto& s : *sources) paths[s.id] = s.path;

  ScanTotals t;
  auto st = conn.prepare(kTotalsSql);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  auto read = st->each_row([&](sqlite::Statement& row) {
    std::uint64_t count = u64(row, 2);
    t.files += count;
    t.placeholders += u64(row, 3);
    t.packages += u64(row, 4);
    t.undated += u64(row, 5);
    t.bytes_total += u64(row, 6);
    t.bytes_hashed += u64(row, 7);
    t.light_files += u64(row, 8);
    t.bytes_light += u64(row, 9);
    t.takeout_linked += u64(row, 10);
    t.by_kind[row.text(1).value_or("")] += count;
    auto it = paths.find(row.int64(0).value_or(0));
    if (it != paths.end()) t.by_source[it->second] += count;
  });
  if (!read) return fail(read.error());
  auto ledger = conn.prepare(kLedgerSql);
  if (!ledger) return fail(ledger.error());
  ledger->bind(1, job_id);
  auto row = ledger->step();
  if (!row) return fail(row.error());
  if (*row) {
    t.skipped = u64(*ledger, 0);
    t.unreadable = u64(*ledger, 1);
  }
  return t;
}

ScanSummary make_summary(ScanTotals totals, library::LedgerReport report, std::optional<bool> complete) {
  check_totals(totals);
  ScanSummary s{std::move(totals), std::move(report), false};
  s.ledger_complete = s.ledger.complete();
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
