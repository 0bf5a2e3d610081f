// A person's review decisions across a rescan: the analysis that follows keeps every
// decision whose group holds the same unchanged files, reopens only the groups that
// changed, says how many of each, and a save that fails carries nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_fixture.hpp"
#include "core/analysis/analysis_run.hpp"
#include "src/commands/analysis.hpp"
#include "support/images.hpp"
#include "support/media_fixtures.hpp"

namespace lu::app {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;
using test::Json;

// The payload of the first analysis end at or after event index `from`.
std::pair<std::string, Json> wait_for_analysis_end(test::FakeHost& host, std::size_t from) {
  for (int i = 0; i < 6000; ++i) {
    auto all = host.events();
    for (std::size_t k = from; k < all.size(); ++k) {
      if (test::is_analysis_end(all[k].first)) return all[k];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the analysis never ended");
}

std::pair<std::string, Json> scan_again(AppFixture& f) {
  std::size_t from = f.host.events().size();
  EXPECT_EQ(f("start_scan").value, nullptr);
  return wait_for_analysis_end(f.host, from);
}

// Every decision, named by paths so that it reads the same whatever the file row ids:
// class, the group's members, the keeper and the saved files.
std::set<std::string> decisions(AppFixture& f) {
  auto db = lock_db(*f.state);
  auto path = [&](std::int64_t id) {
    auto st = (*db)->prepare("SELECT rel_path FROM files WHERE id=?1").value();
    return st.bind_all(id).query_text().value().value_or("?");
  };
  auto st = (*db)->prepare(
                     "SELECT d.group_id, g.class, d.keeper_file_id, d.saved_file_ids, d.source, d.decided_at FROM "
                     "review_decisions d JOIN analysis_groups g ON g.id=d.group_id WHERE d.job_id=?1")
                .value();
  st.bind_all(f.state->job_id);
  std::set<std::string> out;
  while (st.step().value()) {
    std::string text = *st.text(1) + " members:";
    auto members = (*db)->prepare("SELECT file_id FROM analysis_members WHERE group_id=?1 ORDER BY file_id").value();
    members.bind_all(*st.int64(0));
    std::set<std::string> names;
    while (members.step().value()) names.insert(path(*members.int64(0)));
    for (const auto& n : names) text += " " + n;
    text += " keeper: " + (st.int64(2) ? path(*st.int64(2)) : "none") + " saved:";
    for (const Json& id : Json::parse(*st.text(3))) text += " " + path(id.get<std::int64_t>());
    text += " " + *st.text(4) + "@" + std::to_string(*st.int64(5));
    out.insert(text);
  }
  return out;
}

// The stored decision rows as they are, row ids included.
std::vector<std::string> decision_rows(AppFixture& f) {
  auto db = lock_db(*f.state);
  auto st = (*db)->prepare(
                     "SELECT group_id || '|' || coalesce(keeper_file_id,'') || '|' || saved_file_ids || '|' || source "
                     "FROM review_decisions ORDER BY group_id")
                .value();
  std::vector<std::string> out;
  while (st.step().value()) out.push_back(*st.text(0));
  return out;
}

TEST(AnalysisCarry, DecisionsOutliveARescanOfUnchangedFilesAndOnlyAChangedGroupReopens) {
  AppFixture f;
  auto root = f.dir / "Photos";
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto n = std::to_string(i);
    test::write_file(root / ("a" + n + ".jpg"), test::encode_jpeg(test::smooth_rgb(96, 72, i), {.quality = 95}));
    test::write_file(root / ("b" + n + ".jpg"), test::encode_jpeg(test::smooth_rgb(96, 72, i), {.quality = 80}));
    test::write_file(root / ("c" + n + ".jpg"), test::encode_jpeg(test::smooth_rgb(48, 36, i), {.quality = 90}));
  }
  ASSERT_TRUE(f("add_source", Json{{"path", root.string()}}).ok());
  auto first = scan_again(f);
  ASSERT_EQ(first.first, "analysis-done") << first.second.dump();
  EXPECT_EQ(first.second["decisions_kept"], 0);
  EXPECT_EQ(first.second["decisions_reopened"], 0);

  // The person decides every review group: the analysis's keeper, one other file saved
  // too (a rule's decision, by source, for the screenshot-less rest).
  {
    auto db = lock_db(*f.state);
    ASSERT_TRUE((*db)->exec("INSERT INTO review_decisions(job_id, group_id, keeper_file_id, saved_file_ids, source,"
                            " decided_at) SELECT g.job_id, g.id, g.keeper_file_id, '[' || (SELECT max(m.file_id) FROM"
                            " analysis_members m WHERE m.group_id=g.id AND m.is_keeper=0) || ']', 'user', 7"
                            " FROM analysis_groups g WHERE g.auto=0")
                    .has_value());
  }
  const auto before = decisions(f);
  ASSERT_GE(before.size(), 3u);

  // Nothing changed: every decision is kept, with the files' new row ids.
  auto unchanged = scan_again(f);
  ASSERT_EQ(unchanged.first, "analysis-done") << unchanged.second.dump();
  EXPECT_EQ(unchanged.second["decisions_kept"], before.size());
  EXPECT_EQ(unchanged.second["decisions_reopened"], 0);
  EXPECT_EQ(decisions(f), before);

  // One file re-saved in place: only the decision of its group goes, and its group is
  // there to be looked at again.
  test::write_file(root / "b1.jpg", test::encode_jpeg(test::smooth_rgb(96, 72, 1), {.quality = 60}));
  auto changed = scan_again(f);
  ASSERT_EQ(changed.first, "analysis-done") << changed.second.dump();
  std::set<std::string> expected;
  for (const auto& d : before) {
    if (d.find("b1.jpg") == std::string::npos) expected.insert(d);
  }
  ASSERT_EQ(expected.size(), before.size() - 1);
  EXPECT_EQ(decisions(f), expected);
  EXPECT_EQ(changed.second["decisions_kept"], expected.size());
  EXPECT_EQ(changed.second["decisions_reopened"], 1);
  {
    auto db = lock_db(*f.state);
    auto open = (*db)->prepare(
                         "SELECT count(*) FROM analysis_members m JOIN files f ON f.id=m.file_id JOIN analysis_groups g "
                         "ON g.id=m.group_id WHERE f.rel_path='b1.jpg' AND g.auto=0 AND NOT EXISTS(SELECT 1 FROM "
                         "review_decisions d WHERE d.group_id=g.id)")
                    .value();
    EXPECT_GE(open.query_int().value().value_or(0), 1);
  }

  // A save that dies before its commit: the decisions stay exactly as they were, none
  // dropped and none written twice.
  const auto rows = decision_rows(f);
  {
    auto db = lock_db(*f.state);
    ASSERT_TRUE((*db)->exec("CREATE TRIGGER die_in_save BEFORE INSERT ON analysis_runs BEGIN"
                            " SELECT RAISE(ABORT, 'the power went'); END")
                    .has_value());
  }
  std::atomic<bool> stop{false};
  auto conn = db::open_job_db(f.state->data_roots, f.state->db_path).value();
  auto params = analysis::job_params({f.state->data_roots, f.state->db_path, f.state->job_id});
  auto died = analysis::run_analysis(conn, f.state->job_id, params, [](std::string_view, std::uint64_t, std::uint64_t) {}, stop);
  ASSERT_FALSE(died.has_value());
  EXPECT_NE(died.error().text.find("the power went"), std::string::npos) << died.error().text;
  EXPECT_EQ(decision_rows(f), rows);
  EXPECT_EQ(decisions(f), expected);
}

}  // namespace
}  // namespace lu::app
