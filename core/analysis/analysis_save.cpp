// The save transaction: deletes, then assets, groups with their members, screenshots,
// ledger rows, merge plan, summary and the job's analysis state, with statements prepared
// once and reused for every row. The ledger check runs after the commit.
#include "core/analysis/analysis_save.hpp"

#include <algorithm>
#include <cmath>

#include "core/analysis/analysis_carry.hpp"
#include "core/analysis/analysis_state.hpp"
#include "core/store/db.hpp"
#include "core/store/db_analysis_rows.hpp"
#include "core/store/library_report.hpp"

namespace lu::analysis {

namespace {

// Members are deleted before the groups they refer to. review_decisions is emptied too, so the
// decisions have to be read before this list is worked through. The analysis_runs row is not
// listed because write_summary overwrites it in place.
constexpr const char* kClearedTables[] = {"analysis_members", "analysis_groups", "merge_plan",
                                         "assets",           "review_decisions", "analysis_work"};
constexpr const char* kScreenshotDetail = "screenshot (no camera data; name, EXIF comment or screen size)";

// The statements of one save.
struct SaveStatements {
  sqlite::Statement asset;
  sqlite::Statement group;
  // Prepared as INSERT OR IGNORE: a row that breaks a uniqueness rule is skipped and the statement
  // still succeeds, so a repeated member does not fail the save.
  sqlite::Statement member;
};

Result<SaveStatements> prepare(sqlite::Connection& conn) {
  SaveStatements s;
  // Pairs each statement slot with its SQL, so the loop below can fill them all and stop at the
  // first that fails to prepare.
  std::pair<sqlite::Statement*, const char*> list[] = {
      {&s.asset, "INSERT INTO assets(job_id, kind, primary_file_id, rule, members) VALUES (?1,?2,?3,?4,?5)"},
      {&s.group,
       "INSERT INTO analysis_groups(job_id, class, keeper_file_id, keeper_reason, auto, files, bytes)"
       " VALUES (?1,?2,?3,?4,?5,?6,?7)"},
      {&s.member,
       "INSERT OR IGNORE INTO analysis_members(group_id, job_id, file_id, asset_id, is_keeper, verdict, tile_max,"
       " mean_diff, detail, identity) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)"},
  };
  for (auto& [st, sql] : list) {
    auto p = conn.prepare(sql);
    if (!p) return fail(p.error());
    *st = std::move(*p);
  }
  return s;
}

// Runs inside the save transaction, so these deletes take effect only together with the new rows.
// Table names cannot be bound as parameters, hence the joined text, built from the constant list
// alone.
Status clear_previous(sqlite::Connection& conn, std::int64_t job) {
  for (const char* table : kClearedTables) {
    auto st = conn.prepare(std::string("DELETE FROM ") + table + " WHERE job_id=?1");
    if (!st) return fail(st.error());
    if (auto r = st->bind_all(job).run(); !r) return r;
  }
  return db::clear_file_assets(conn, job);
}

// Inserts every asset; answers the row id of each, in asset order.
Result<std::vector<std::int64_t>> write_assets(sqlite::Connection& conn, SaveStatements& s, const SaveInput& in) {
  // Position in this list equals position in the asset list; GroupWriter relies on that to turn an
  // asset index into a row id.
  std::vector<std::int64_t> rows;
  rows.reserve(in.assets->list.size());
  for (const assets::Asset& a : in.assets->list) {
    auto st = s.asset
                  .bind_all(in.job_id, assets::asset_kind_word(a.kind), in.media[a.primary].id, a.rule,
                            static_cast<std::int64_t>(a.size()))
                  .run();
    if (!st) return fail(st.error());
    // Read straight after the insert, because the connection remembers only its latest inserted
    // row.
    std::int64_t row = conn.last_insert_rowid();
    rows.push_back(row);
    for (std::size_t f : a.members) {
      if (auto u = db::set_file_asset(conn, in.media[f].id, row); !u) return fail(u.error());
    }
  }
  return rows;
}

// Writes groups and their members for one save and gathers the tally on the way. It only borrows
// its inputs, so they must outlive it. The tally is complete only after write_groups, and the
// ledger and summary steps read it then.
struct GroupWriter {
  sqlite::Connection& conn;
  SaveStatements& s;
  const SaveInput& in;
  const std::vector<std::int64_t>& asset_rows;
  // Not const: carrying decisions over updates its count, which ends up in the summary.
  DecisionCarry& carry;
  GroupTally tally;

  std::string identity(std::size_t file) const { return member_identity(in.media[file].blake3, in.media[file].display); }

  // Writes the earlier decision of a group with exactly these files again, if there is one.
  Status carry_over(std::int64_t group, AnalysisClass cls, std::span<const std::size_t> files) {
    std::vector<std::pair<std::string, std::int64_t>> members;
    for (std::size_t f : files) {
      // Compares identity and file id together, so a file listed twice counts once while two files
      // with equal identity both stay. Files {3, 5, 5} give two members. The set must match what
      // the member table holds, where repeats are ignored.
      std::pair<std::string, std::int64_t> m{identity(f), in.media[f].id};
      if (std::ranges::find(members, m) == members.end()) members.push_back(std::move(m));
    }
    return carry_decision(conn, in.job_id, carry, group, class_word(cls), std::move(members));
  }

  // Goes from file to asset index to row id. The keeper needs this, as a group key names only a
  // file, while member drafts bring their asset along.
  std::int64_t asset_row_of_file(std::size_t file) const { return asset_rows[in.assets->asset_of[file]]; }

  // Keeper and reason are empty for screenshot groups, which keep no file over another. The
  // returned id must be taken before members are inserted, since those inserts change the last row
  // id.
  Result<std::int64_t> insert_group(AnalysisClass cls, std::optional<std::int64_t> keeper,
                                    std::optional<std::string_view> reason, const GroupValues& v) {
    auto st = s.group.bind_all(in.job_id, class_word(cls), keeper, reason, is_auto(cls), v.files, v.bytes).run();
    if (!st) return fail(st.error());
    return conn.last_insert_rowid();
  }

  Status insert_member(std::int64_t group, std::size_t file, std::int64_t asset_row, bool keeper,
                       std::optional<std::string_view> verdict, std::optional<double> tile,
                       std::optional<double> mean, const std::optional<std::string>& detail) {
    std::string id = identity(file);
    // An empty identity is stored as NULL rather than as an empty text.
    return s.member
        .bind_all(group, in.job_id, in.media[file].id, asset_row, keeper, verdict, tile, mean, detail,
                  id.empty() ? std::nullopt : std::optional<std::string>(id))
        .run();
  }

  Status write_group(GroupRef g) {
    const auto& [key, members] = *g;
    // Besides this group's values, the call adds to the shared tally, from which write_ledger
    // later takes the reasons for kept files.
    GroupValues v = tally_group(tally, key, members, in.media, *in.assets, in.drafts, *in.kept_links);
    auto id = insert_group(key.first, in.media[key.second].id, std::string_view(v.keeper_reason), v);
    if (!id) return fail(id.error());
    auto keeper = insert_member(*id, key.second, asset_row_of_file(key.second), true, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt);
    if (!keeper) return keeper;
    // The keeper belongs to the set too: an earlier decision is carried over only for exactly the
    // same files.
    std::vector<std::size_t> files{key.second};
    for (const MemberDraft& m : members) {
      auto st = insert_member(*id, m.file, asset_rows[m.asset], false, class_word(m.cls), m.tile_max, m.mean_diff,
                              m.detail);
      if (!st) return st;
      files.push_back(m.file);
    }
    return carry_over(*id, key.first, files);
  }

  // A screenshot forms a group of its own with one member, the asset's primary file, which is not
  // marked as keeper. Other files of the asset get no member row.
  Status write_screenshot(std::size_t asset) {
    GroupValues v = tally_screenshot(tally, asset, in.media, *in.assets, in.drafts, *in.kept_links);
    auto id = insert_group(AnalysisClass::screenshot, std::nullopt, std::nullopt, v);
    if (!id) return fail(id.error());
    const std::size_t primary = in.assets->list[asset].primary;
    auto member = insert_member(*id, primary, asset_rows[asset], false, class_word(AnalysisClass::screenshot),
                                std::nullopt, std::nullopt, std::string(kScreenshotDetail));
    if (!member) return member;
    return carry_over(*id, AnalysisClass::screenshot, std::span(&primary, 1));
  }
};

Status write_groups(GroupWriter& w) {
  // Sorts iterators instead of the groups themselves; they stay valid because the map is not
  // changed during the save.
  std::vector<GroupRef> order;
  order.reserve(w.in.groups->size());
  for (auto it = w.in.groups->begin(); it != w.in.groups->end(); ++it) order.push_back(it);
  sort_groups(order, w.in.media);
  for (GroupRef g : order) {
    if (auto st = w.write_group(g); !st) return st;
  }
  for (std::size_t asset : w.in.screenshots) {
    if (auto st = w.write_screenshot(asset); !st) return st;
  }
  return {};
}

// Gives every file an outcome, either its draft's or kept. Must follow write_groups, which fills
// the reasons, and adds to counters the caller has set to zero.
Status write_ledger(sqlite::Connection& conn, const SaveInput& in, const KeptReasons& reasons,
                    AnalysisSummary& summary) {
  for (std::size_t f = 0; f < in.media.size(); ++f) {
    const auto& draft = in.drafts[f];
    Status st;
    if (draft) {
      const media::Media& target = in.media[draft->target];
      st = db::set_ledger_outcome(conn, in.job_id, in.media[f].id, draft->outcome, draft->reason, target.id,
                                  std::string(target.display));
      // Any draft that is not merged_into counts as a duplicate, so the two counters together
      // equal the number of files set aside.
      ++(draft->outcome == LedgerOutcome::merged_into ? summary.merged : summary.duplicates);
    } else {
      st = db::set_ledger_outcome(conn, in.job_id, in.media[f].id, LedgerOutcome::kept, kept_reason(reasons, f),
                                  std::nullopt, std::nullopt);
    }
    if (!st) return st;
  }
  return {};
}

// Plans are keyed by file position, which means nothing outside this run, so the keeper's database
// id is passed on instead.
Status write_plans(sqlite::Connection& conn, const SaveInput& in) {
  for (const auto& [keeper, rows] : *in.plans) {
    if (auto st = merge::write_plan_rows(conn, in.job_id, in.media[keeper].id, rows); !st) return st;
  }
  return {};
}

Status write_summary(sqlite::Connection& conn, const SaveInput& in, AnalysisSummary& summary) {
  // The ledger check runs only after the commit, so its answer cannot be known here and the stored
  // text says false.
  summary.ledger_complete = false;
  summary.elapsed_secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - in.started).count();
  std::string text;
  // A summary that fails to serialize must not undo the whole save, so the exception ends here.
  try {
    text = summary_json(summary).dump();
  } catch (...) {
    text.clear();  // a summary that cannot be written is stored empty
  }
  // Keeps one row per job: a repeated analysis replaces the finish time and summary instead of
  // adding a second row.
  auto st = conn.prepare(
      "INSERT INTO analysis_runs(job_id, finished_at, summary) VALUES (?1,?2,?3) ON CONFLICT(job_id) DO UPDATE SET "
      "finished_at=excluded.finished_at, summary=excluded.summary");
  if (!st) return fail(st.error());
  if (auto r = st->bind_all(in.job_id, db::now_secs(), text).run(); !r) return r;
  return clear_job_state(conn, in.job_id);
}

// All writes share one transaction, and every early return leaves before the commit at the end.
// The order is fixed: read old decisions, clear, write assets for their row ids, then groups for
// the tally, then ledger, plans and summary.
Status save_in_transaction(sqlite::Connection& conn, const SaveInput& in, AnalysisSummary& summary) {
  auto tx = db::begin_transaction(conn);
  if (!tx) return fail(tx.error());
  // Has to come before clear_previous, which deletes the decisions being read.
  auto carry = read_decisions(conn, in.job_id);
  if (!carry) return fail(carry.error());
  if (auto st = clear_previous(conn, in.job_id); !st) return st;
  auto statements = prepare(conn);
  if (!statements) return fail(statements.error());
  auto asset_rows = write_assets(conn, *statements, in);
  if (!asset_rows) return fail(asset_rows.error());
  GroupWriter writer{conn, *statements, in, *asset_rows, *carry, {}};
  if (auto st = write_groups(writer); !st) return st;
  summary.duplicates = summary.merged = 0;
  if (auto st = write_ledger(conn, in, writer.tally.reasons, summary); !st) return st;
  if (auto st = write_plans(conn, in); !st) return st;
  // These figures exist only once groups and ledger are written, and must be set before
  // write_summary turns the summary into text.
  summary.auto_bytes = writer.tally.auto_bytes;
  summary.classes = summary_classes(writer.tally.totals);
  summary.decisions_kept = carry->carried;
  // Decisions whose group did not come back with the same files. With 5 before and 3 carried, 2
  // are reopened.
  summary.decisions_reopened = carry->before - carry->carried;
  if (auto st = write_summary(conn, in, summary); !st) return st;
  // Assets, kept files and the merge plan feed the dates and the organize plan.
  if (auto rev = db::bump_job_revision(conn, in.job_id); !rev) return fail(rev.error());
  return tx->commit();
}

}  // namespace

// False means the results are saved but the ledger check found them incomplete. An error can come
// from either side of the commit: if the report itself fails, the new results are already stored.
Result<bool> save_results(sqlite::Connection& conn, const SaveInput& in, AnalysisSummary& summary) {
  if (auto st = save_in_transaction(conn, in, summary); !st) return fail(st.error());
  auto report = library::ledger_report(conn, in.job_id);
  if (!report) return fail(report.error());
  return report->complete();
}

}  // namespace lu::analysis
