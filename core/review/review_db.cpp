#include "core/review/review_db.hpp"

namespace lu::review {

Result<std::optional<std::string>> group_class_word(sqlite::Connection& conn, std::int64_t job_id, std::int64_t group_id) {
  auto st = conn.cached("SELECT class, keeper_file_id FROM analysis_groups WHERE id=?1 AND job_id=?2");
  if (!st) return fail(st.error());
  return (*st)->bind_all(group_id, job_id).query_text();
}

Result<std::set<std::int64_t>> group_member_ids(sqlite::Connection& conn, std::int64_t group_id) {
  auto st = conn.cached("SELECT file_id FROM analysis_members WHERE group_id=?1");
  if (!st) return fail(st.error());
  (*st)->bind(1, group_id);
  std::set<std::int64_t> members;
  for (;;) {
    auto row = (*st)->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    members.insert((*st)->int64(0).value_or(0));
  }
  return members;
}

Status delete_decision(sqlite::Connection& conn, std::int64_t job_id, std::int64_t group_id) {
  auto st = conn.cached("DELETE FROM review_decisions WHERE job_id=?1 AND group_id=?2");
  if (!st) return fail(st.error());
  return (*st)->bind_all(job_id, group_id).run();
}

Result<std::vector<MergePlanRow>> merge_plan_rows(sqlite::Connection& conn, std::int64_t job_id,
                                                  std::int64_t keeper_file_id) {
  auto st = conn.prepare(
      "SELECT m.field, m.value, m.source_file_id, m.source, s.path, f.rel_path, f.zip_entry FROM merge_plan m "
      "JOIN files f ON f.id=m.source_file_id JOIN sources s ON s.id=f.source_id "
      "WHERE m.job_id=?1 AND m.keeper_file_id=?2 ORDER BY m.id");
  if (!st) return fail(st.error());
  st->bind_all(job_id, keeper_file_id);
  std::vector<MergePlanRow> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    rows.push_back({st->text(0).value_or(""),
                    st->text(1).value_or(""),
                    st->int64(2).value_or(0),
                    st->text(3).value_or(""),
                    {st->text(4).value_or(""), st->text(5).value_or(""), st->text(6).value_or("")}});
  }
  return rows;
}

Result<bool> keeps_auto_group(sqlite::Connection& conn, std::int64_t job_id, std::int64_t keeper_file_id) {
  auto st = conn.cached("SELECT EXISTS(SELECT 1 FROM analysis_groups WHERE job_id=?1 AND keeper_file_id=?2 AND auto=1)");
  if (!st) return fail(st.error());
  auto exists = (*st)->bind_all(job_id, keeper_file_id).query_int();
  if (!exists) return fail(exists.error());
  return exists->value_or(0) != 0;
}

}  // namespace lu::review
