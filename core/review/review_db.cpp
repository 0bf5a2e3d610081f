/*
 * Runs the SQL behind the review: reads groups, members and merge plan rows, sums up the undecided
 * groups of a class, and stores or deletes decisions. One shared SQL fragment says which groups
 * are undecided, so the summary of class_rule and the insert of apply_to_all pick the same groups
 * as long as nothing is written between them. Decisions stored in bulk carry a rule run number, by
 * which undo_last_rule_run finds them again; the number comes from next_rule_run before the
 * insert. No function here opens a transaction, so a caller that needs several of them to see one
 * state has to hold one.
 */
#include "core/review/review_db.hpp"

namespace lu::review {

Result<std::optional<std::string>> group_class_word(sqlite::Connection& conn, std::int64_t job_id, std::int64_t group_id) {
  // The group id is ?1 here, so bind_all takes group_id before job_id, the other way round than in
  // delete_decision.
  auto st = conn.cached("SELECT class, keeper_file_id FROM analysis_groups WHERE id=?1 AND job_id=?2");
  if (!st) return fail(st.error());
  return (*st)->bind_all(group_id, job_id).query_text();
}

Result<std::set<std::int64_t>> group_member_ids(sqlite::Connection& conn, std::int64_t group_id) {
  auto st = conn.cached("SELECT file_id FROM analysis_members WHERE group_id=?1");
  if (!st) return fail(st.error());
  (*st)->bind(1, group_id);
  std::set<std::int64_t> members;
  auto read = (*st)->each_row([&](sqlite::Statement& row) { members.insert(row.int64(0).value_or(0)); });
  if (!read) return fail(read.error());
  return members;
}

Status delete_decision(sqlite::Connection& conn, std::int64_t job_id, std::int64_t group_id) {
  auto st = conn.cached("DELETE FROM review_decisions WHERE job_id=?1 AND group_id=?2");
  if (!st) return fail(st.error());
  return (*st)->bind_all(job_id, group_id).run();
}

// The inner joins leave out a row whose file or source is not stored. The order by id matters to
// file_merge_plan_rows, where a later row of a single-valued field wins. A NULL zip_entry becomes
// an empty string, which location_label takes as a file outside a zip.
Result<std::vector<MergePlanRow>> merge_plan_rows(sqlite::Connection& conn, std::int64_t job_id,
                                                  std::int64_t keeper_file_id) {
  auto st = conn.prepare(
      "SELECT m.field, m.value, m.source_file_id, m.source, s.path, f.rel_path, f.zip_entry FROM merge_plan m "
      "JOIN files f ON f.id=m.source_file_id JOIN sources s ON s.id=f.source_id "
      "WHERE m.job_id=?1 AND m.keeper_file_id=?2 ORDER BY m.id");
  if (!st) return fail(st.error());
  st->bind_all(job_id, keeper_file_id);
  std::vector<MergePlanRow> rows;
  auto read = st->each_row([&](sqlite::Statement& row) {
    rows.push_back({row.text(0).value_or(""),
                    row.text(1).value_or(""),
                    row.int64(2).value_or(0),
                    row.text(3).value_or(""),
                    {row.text(4).value_or(""), row.text(5).value_or(""), row.text(6).value_or("")}});
  });
  if (!read) return fail(read.error());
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

namespace lu::review {

namespace {

// The undecided groups of a class: not automatic and without a decision.
constexpr const char* kUndecided =
    "FROM analysis_groups g WHERE g.job_id=?1 AND g.class=?2 AND g.auto=0\n"
    "AND NOT EXISTS(SELECT 1 FROM review_decisions d WHERE d.job_id=g.job_id AND d.group_id=g.id)";

// Expects SQL that takes the job as ?1 and the class word as ?2 and yields a text and a count per
// row. Counts are added up, not assigned, because a NULL text and an empty one share the key "".
Result<std::map<std::string, std::int64_t>> counts_by_text(sqlite::Connection& conn, const std::string& sql,
                                                           std::int64_t job_id, std::string_view word) {
  auto st = conn.prepare(sql);
  if (!st) return fail(st.error());
  st->bind_all(job_id, word);
  std::map<std::string, std::int64_t> counts;
  auto read = st->each_row([&](sqlite::Statement& row) {
    counts[row.text(0).value_or("")] += row.int64(1).value_or(0);
  });
  if (!read) return fail(read.error());
  return counts;
}

}  // namespace

Result<ClassRule> class_rule(sqlite::Connection& conn, std::int64_t job_id, std::string_view word) {
  ClassRule rule;
  // An aggregate without GROUP BY yields exactly one row, even over no groups, so only the failure
  // of the step is tested. The sums would be NULL then, which coalesce turns into 0.
  auto totals = conn.prepare(std::string("SELECT count(*), coalesce(sum(g.files),0), coalesce(sum(g.bytes),0) ") +
                             kUndecided);
  if (!totals) return fail(totals.error());
  totals->bind_all(job_id, word);
  auto row = totals->step();
  if (!row) return fail(row.error());
  rule.undecided_groups = totals->int64(0).value_or(0);
  rule.extras = totals->int64(1).value_or(0);
  rule.extras_bytes = totals->int64(2).value_or(0);
  // The subquery brings its own ?1 and ?2, so the queries built on it bind the same two values.
  // Its inner g hides the g of an outer query.
  const std::string in_undecided = std::string("(SELECT g.id ") + kUndecided + ")";
  // A member stands for every file of its asset: if file 7 is an extra and shares asset 3 with
  // file 8, both are counted, each under the kind of its own source. A file without an asset
  // counts once, through f.id=p.id.
  auto extras = counts_by_text(
      conn,
      "SELECT s.kind, count(*) FROM analysis_members m JOIN files p ON p.id=m.file_id\n"
      "JOIN files f ON (f.id=p.id OR (p.asset_id IS NOT NULL AND f.asset_id=p.asset_id)) "
      "JOIN sources s ON s.id=f.source_id\nWHERE m.is_keeper=0 AND m.group_id IN " + in_undecided +
          " GROUP BY s.kind",
      job_id, word);
  if (!extras) return fail(extras.error());
  rule.extras_by_source = std::move(*extras);
  auto keepers = counts_by_text(
      conn,
      "SELECT s.kind, count(*) FROM analysis_groups g JOIN files f ON f.id=g.keeper_file_id "
      "JOIN sources s ON s.id=f.source_id\nWHERE g.id IN " + in_undecided + " GROUP BY s.kind",
      job_id, word);
  if (!keepers) return fail(keepers.error());
  rule.keepers_by_source = std::move(*keepers);
  // kUndecided ends inside its WHERE clause, so a further condition can be appended with AND.
  auto reasons = counts_by_text(conn,
                                std::string("SELECT g.keeper_reason, count(*) ") + kUndecided +
                                    " AND g.keeper_reason IS NOT NULL GROUP BY g.keeper_reason",
                                job_id, word);
  if (!reasons) return fail(reasons.error());
  rule.keeper_reasons = std::move(*reasons);
  return rule;
}

Result<std::int64_t> apply_to_all(sqlite::Connection& conn, std::int64_t job_id, std::string_view word,
                                  std::int64_t now, std::int64_t run) {
  // The fragment already uses ?1 and ?2, so the time and the run follow as ?3 and ?4. A second
  // call finds the groups decided and stores 0 rows.
  auto st = conn.prepare(
      std::string("INSERT INTO review_decisions(job_id, group_id, keeper_file_id, saved_file_ids, source, decided_at, "
                  "rule_run)\nSELECT g.job_id, g.id, g.keeper_file_id, '[]', 'apply_all', ?3, ?4 ") +
      kUndecided);
  if (!st) return fail(st.error());
  if (auto done = st->bind_all(job_id, word, now, run).run(); !done) return fail(done.error());
  // Must be read before another statement changes rows on this connection, since it counts those
  // of the latest one.
  return conn.changes();
}

Result<std::int64_t> next_rule_run(sqlite::Connection& conn, std::int64_t job_id) {
  // max skips NULL runs and is NULL over no rows, so the first run is 1; with runs 1, 2 and NULL
  // stored the answer is 3. Once the highest run is undone, its number is given out again.
  auto st = conn.cached("SELECT coalesce(max(rule_run), 0) + 1 FROM review_decisions WHERE job_id=?1");
  if (!st) return fail(st.error());
  auto run = (*st)->bind(1, job_id).query_int();
  if (!run) return fail(run.error());
  return run->value_or(1);
}

Result<std::vector<std::int64_t>> undo_last_rule_run(sqlite::Connection& conn, std::int64_t job_id,
                                                     std::string_view word) {
  // The highest run is sought within the class: with runs 1 and 3 on one class and 2 on another,
  // undoing the second class picks 2. The list and the delete below go by job and run alone, so a
  // run number must not be shared between classes.
  auto last = conn.cached(
      "SELECT max(d.rule_run) FROM review_decisions d JOIN analysis_groups g ON g.id=d.group_id AND g.job_id=d.job_id "
      "WHERE d.job_id=?1 AND g.class=?2");
  if (!last) return fail(last.error());
  auto run = (*last)->bind_all(job_id, word).query_int();
  if (!run) return fail(run.error());
  std::vector<std::int64_t> groups;
  // The inner optional is empty when max is NULL, that is, when no decision of the class has a
  // run.
  if (!*run) return groups;
  // The ids are collected before the delete, which removes the only rows that tie them to the run.
  auto list = conn.cached("SELECT group_id FROM review_decisions WHERE job_id=?1 AND rule_run=?2 ORDER BY group_id");
  if (!list) return fail(list.error());
  (*list)->bind_all(job_id, **run);
  while (true) {
    auto row = (*list)->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    groups.push_back(*(*list)->int64(0));
  }
  auto drop = conn.cached("DELETE FROM review_decisions WHERE job_id=?1 AND rule_run=?2");
  if (!drop) return fail(drop.error());
  if (auto done = (*drop)->bind_all(job_id, **run).run(); !done) return fail(done.error());
  return groups;
}

}  // namespace lu::review
