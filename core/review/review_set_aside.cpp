/*
 * Finds the files that review decisions remove, in three steps. candidates sorts the members of
 * reviewed groups into kept and set aside, copy_targets collects the files that others depend on,
 * and set_aside_files widens each candidate to its whole asset and tests it against the ledger and
 * those targets.
 */
#include "core/review/review_set_aside.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>

#include "core/review/review.hpp"

namespace lu::review {

namespace {

// Files that another file of the job was recorded as a copy of or merged into: read in
// one pass, so a candidate's asset is checked without scanning the ledger again.
Result<std::unordered_set<std::int64_t>> copy_targets(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare(
      "SELECT DISTINCT target_file_id FROM ledger WHERE job_id=?1 AND target_file_id IS NOT NULL "
      "AND outcome IN ('duplicate_of','merged_into')");
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  std::unordered_set<std::int64_t> targets;
  auto read = st->each_row([&](sqlite::Statement& row) { targets.insert(row.int64(0).value_or(0)); });
  if (!read) return fail(read.error());
  return targets;
}

// Members set aside by some decision and kept by none, ascending.
Result<std::vector<std::int64_t>> candidates(sqlite::Connection& conn, std::int64_t job_id) {
  auto decisions = read_decisions(conn, job_id);
  if (!decisions) return fail(decisions.error());
  auto st = conn.prepare(
      "SELECT g.id, m.file_id FROM analysis_groups g JOIN analysis_members m ON m.group_id=g.id "
      "WHERE g.job_id=?1 AND g.auto=0");
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  std::unordered_set<std::int64_t> kept;
  std::set<std::int64_t> aside;
  auto read = st->each_row([&](sqlite::Statement& row) {
    std::int64_t group = row.int64(0).value_or(0), file = row.int64(1).value_or(0);
    auto d = decisions->find(group);
    // A group without a decision keeps all its members, so a file still waiting for review is not
    // removed. That test must stay first, since the others read through the iterator. An empty
    // keeper equals no file, which leaves only the saved ids as kept.
    bool keeps = d == decisions->end() || d->second.keeper_file_id == file ||
                 std::ranges::find(d->second.saved_file_ids, file) != d->second.saved_file_ids.end();
    if (keeps) kept.insert(file);
    else aside.insert(file);
  });
  if (!read) return fail(read.error());
  std::vector<std::int64_t> out;
  // Can be settled only once every row is read, because one keeping group outweighs the rest: file
  // 7 dropped by group 1 but saved by group 2 is in both sets and is left out here.
  for (std::int64_t f : aside)
    if (!kept.contains(f)) out.push_back(f);
  return out;
}

}  // namespace

Result<std::vector<SetAsideAsset>> set_aside_files(sqlite::Connection& conn, std::int64_t job_id) {
  auto ids = candidates(conn, job_id);
  if (!ids) return fail(ids.error());
  std::vector<SetAsideAsset> result;
  if (ids->empty()) return result;
  auto targets = copy_targets(conn, job_id);
  if (!targets) return fail(targets.error());
  // The f.id=p.id branch finds the file itself when it has no asset, as a NULL asset_id matches
  // nothing. The left join keeps files without a ledger row, with an empty outcome.
  auto st = conn.prepare(
      "SELECT f.id, coalesce(l.outcome,'') "
      "FROM files p JOIN files f ON (f.id=p.id OR (p.asset_id IS NOT NULL AND f.asset_id=p.asset_id)) "
      "LEFT JOIN ledger l ON l.file_id=f.id WHERE p.id=?1 AND p.job_id=?2 ORDER BY f.id");
  if (!st) return fail(st.error());
  for (std::int64_t c : *ids) {
    st->reset();
    st->bind_all(c, job_id);
    SetAsideAsset asset{c, {}};
    bool own_ok = false, targeted = false;
    auto read = st->each_row([&](sqlite::Statement& row) {
      std::int64_t id = row.int64(0).value_or(0);
      std::string outcome = row.text(1).value_or("");
      // Only the candidate's own outcome counts, not those of its asset's other files. The flag
      // stays false when the query gives no row for it.
      if (id == c) own_ok = outcome == "kept" || outcome == "set_aside";
      // One target spares the whole asset: if file 9 was merged into file 4, an asset of files 3
      // and 4 stays complete.
      if (targets->contains(id)) targeted = true;
      asset.files.push_back(id);
    });
    if (!read) return fail(read.error());
    if (own_ok && !targeted) result.push_back(std::move(asset));
  }
  return result;
}

}  // namespace lu::review
