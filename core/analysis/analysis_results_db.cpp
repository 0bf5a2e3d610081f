// The stored results as the commands read them: the summary row, the per-class totals
// and one page of group rows. Reads only.
#include <algorithm>
#include <limits>

#include "core/analysis/analysis_results.hpp"

namespace lu::analysis {

std::optional<AnalysisSummary> read_stored_summary(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare("SELECT summary FROM analysis_runs WHERE job_id=?1");
  if (!st) return std::nullopt;
  auto text = st->bind_all(job_id).query_text();
  // The outer test catches a failed query, the inner one a query that gave no text.
  if (!text || !*text) return std::nullopt;
  auto parsed = parse_summary(**text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<std::vector<ClassCount>> class_group_totals(sqlite::Connection& conn, std::int64_t job_id) {
  // Starts from the full list of classes, so a class without saved groups keeps its initial entry.
  // The loop below uses the class code as the index, which depends on the list being in code
  // order.
  std::vector<ClassCount> totals = class_totals();
  auto st = conn.prepare(
      "SELECT class, count(*), sum(files), sum(bytes) FROM analysis_groups WHERE job_id=?1 GROUP BY class");
  if (!st) return fail(st.error());
  st->bind_all(job_id);
  auto read = st->each_row([&](sqlite::Statement& row) {
    auto word = row.text(0);
    auto cls = word ? class_from_str(*word) : std::nullopt;
    if (!cls) return;
    ClassCount& c = totals[static_cast<std::size_t>(*cls)];
    // Plain assignment is enough because GROUP BY gives one row per class word. In SQLite a sum
    // over nothing but NULLs is itself NULL, and that counts as 0.
    c.groups = static_cast<std::uint64_t>(row.int64(1).value_or(0));
    c.files = static_cast<std::uint64_t>(row.int64(2).value_or(0));
    c.bytes = static_cast<std::uint64_t>(row.int64(3).value_or(0));
  });
  if (!read) return fail(read.error());
  return totals;
}

Result<std::vector<GroupRow>> class_group_rows(sqlite::Connection& conn, std::int64_t job_id, AnalysisClass cls,
                                               std::uint64_t offset, std::uint64_t limit) {
  // SQLite integers are signed 64-bit, so a larger offset could not be bound as it is.
  constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();
  auto st = conn.prepare(std::string(kGroupRowSelect) + " WHERE job_id=?1 AND class=?2 ORDER BY id LIMIT ?3 OFFSET ?4");
  if (!st) return fail(st.error());
  // A limit of 600 gives at most 500 rows, and a limit of 0 gives an empty page.
  st->bind_all(job_id, class_word(cls), std::min(limit, kGroupPageMax), std::min(offset, kMaxOffset));
  std::vector<GroupRow> rows;
  auto read = st->each_row([&](sqlite::Statement& row) -> Status {
    auto g = read_group_row(row);
    // One unreadable row fails the whole page, so a caller never receives a page with a silent
    // gap.
    if (!g) return fail(g.error());
    rows.push_back(std::move(*g));
    return {};
  });
  if (!read) return fail(read.error());
  return rows;
}

}  // namespace lu::analysis
