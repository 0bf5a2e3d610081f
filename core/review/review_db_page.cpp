/*
 * Looks up a page's groups and member files by id, with one prepared statement per function that
 * is reset and bound again for each id, so results follow the order of the input. A missing group
 * is skipped, while a missing file fails the read, because add_member_extras pairs facts with
 * members by position.
 */
#include "core/review/review_db_page.hpp"

namespace lu::review {

Result<std::vector<analysis::GroupRow>> page_group_rows(db::Connection& conn, std::int64_t job,
                                                        std::span<const GroupRisk> page) {
  auto st = conn.prepare(std::string(analysis::kGroupRowSelect) + " WHERE job_id=?1 AND id=?2");
  if (!st) return fail(st.error());
  std::vector<analysis::GroupRow> rows;
  rows.reserve(page.size());
  for (const auto& g : page) {
    st->reset();
    st->bind_all(job, g.group_id);
    auto found = st->step();
    if (!found) return fail(found.error());
    if (!*found) continue;
    auto row = analysis::read_group_row(*st);
    if (!row) return fail(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

Result<std::vector<MemberShown>> member_facts(db::Connection& conn, std::span<const std::int64_t> file_ids) {
  // Without a blake3 the key is "u" plus light_key, so "ab12" gives "uab12"; with neither it stays
  // NULL.
  auto st = conn.prepare("SELECT source_id, make, model, gps_lat, substr(coalesce(blake3, 'u' || light_key), 1, 16) FROM files "
      "WHERE id=?1");
  if (!st) return fail(st.error());
  std::vector<MemberShown> out;
  out.reserve(file_ids.size());
  for (std::int64_t id : file_ids) {
    st->reset();
    st->bind(1, id);
    auto found = st->step();
    if (!found) return fail(found.error());
    if (!*found) return fail(Error::other("Query returned no rows"));
    out.push_back({st->int64(0).value_or(0), st->text(1), st->text(2), !st->is_null(3), st->text(4)});
  }
  return out;
}

}  // namespace lu::review
