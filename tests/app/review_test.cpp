// save_decision, clear_decision and merge_plan against groups the test writes itself.
#include "src/commands/review.hpp"

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"

namespace lu::app {
namespace {

using test::AppFixture;

// A job with one source, files 1..9 and groups written straight into the tables.
struct ReviewFixture : AppFixture {
  std::int64_t source = 0;
  ReviewFixture() {
    auto conn = lock_db(*state);
    auto& c = **conn;
    c.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', '/photos')")->bind(1, state->job_id).run().value();
    source = c.last_insert_rowid();
    auto file = c.prepare(
                     "INSERT INTO files(id, job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, 1, 0, 'photo', 'jpg')")
                    .value();
    for (int id = 1; id <= 9; ++id) {
      std::string zip = id == 9 ? "inner/a.jpg" : "";
      file.bind_all(id, state->job_id, source, id == 9 ? "t.zip" : "d/" + std::to_string(id) + ".jpg", zip).run().value();
    }
  }
  void group(std::int64_t id, const char* cls, std::optional<std::int64_t> keeper, std::vector<std::int64_t> members,
             bool is_auto = false) {
    auto conn = lock_db(*state);
    (*conn)->prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, auto, files, bytes) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, 0, 0)")
        ->bind_all(id, state->job_id, cls, keeper, is_auto ? 1 : 0)
        .run()
        .value();
    for (auto m : members) {
      (*conn)->prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (?1, ?2, ?3, ?4)")
          ->bind_all(id, state->job_id, m, keeper == m ? 1 : 0)
          .run()
          .value();
    }
  }
  std::optional<std::string> stored_saved(std::int64_t group_id) {
    auto conn = lock_db(*state);
    return (*conn)->prepare("SELECT saved_file_ids FROM review_decisions WHERE job_id=?1 AND group_id=?2")
        ->bind_all(state->job_id, group_id)
        .query_text()
        .value();
  }
  test::Answered save(Json decision) { return (*this)("save_decision", Json{{"decision", std::move(decision)}}); }
};

TEST(ReviewCommands, SavedIdsAreSortedDeduplicatedAndLoseTheKeeper) {
  ReviewFixture f;
  f.group(10, "lookalike", 5, {3, 5, 7});
  auto r = f.save(Json{{"group_id", 10}, {"keeper_file_id", 5}, {"saved_file_ids", {7, 3, 7, 5}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value, Json(nullptr));
  EXPECT_EQ(f.stored_saved(10), "[3,7]");
  // A second save replaces the first whole.
  ASSERT_TRUE(f.save(Json{{"group_id", 10}, {"keeper_file_id", 3}}).ok());
  EXPECT_EQ(f.stored_saved(10), "[]");
}

TEST(ReviewCommands, RefusalsComeInTheirOrderAndWriteNothing) {
  ReviewFixture f;
  f.group(10, "burst", 1, {1, 2});
  f.group(11, "duplicate", 3, {3, 4}, true);
  f.group(12, "screenshot", std::nullopt, {5, 6});
  f.group(13, "mystery", 7, {7});
  struct Case {
    Json decision;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {Json{{"group_id", 99}, {"keeper_file_id", 1}}, "no group 99"},
           {Json{{"group_id", 13}, {"keeper_file_id", 7}}, "unknown class mystery"},
           {Json{{"group_id", 11}, {"keeper_file_id", 1}}, "proven copies are not reviewed"},  // class test first
           {Json{{"group_id", 10}, {"keeper_file_id", 3}, {"saved_file_ids", {8}}}, "file 3 is not in group 10"},
           {Json{{"group_id", 10}}, "a keeper is required"},
           {Json{{"group_id", 10}, {"keeper_file_id", nullptr}}, "a keeper is required"},
           {Json{{"group_id", 10}, {"keeper_file_id", 1}, {"saved_file_ids", {2, 8}}}, "file 8 is not in group 10"},
           {Json{{"group_id", 12}, {"saved_file_ids", {9}}}, "file 9 is not in group 12"},
       }) {
    EXPECT_EQ(f.save(c.decision).error(), c.error) << c.decision.dump();
  }
  for (std::int64_t g : {10, 11, 12, 13}) EXPECT_EQ(f.stored_saved(g), std::nullopt);
  // A screenshot group needs no keeper.
  EXPECT_TRUE(f.save(Json{{"group_id", 12}, {"saved_file_ids", {6}}}).ok());
  EXPECT_EQ(f.stored_saved(12), "[6]");
}

TEST(ReviewCommands, DecisionArgumentErrorsNameTheDecisionKey) {
  ReviewFixture f;
  const std::string prefix = "invalid args `decision` for command `save_decision`: ";
  EXPECT_EQ(f("save_decision").error(), prefix + "command save_decision missing required key decision");
  EXPECT_EQ(f.save(Json::object()).error(), prefix + "missing field `group_id`");
  EXPECT_EQ(f.save(Json{{"group_id", "10"}}).error(), prefix + "invalid type: string, expected i64");
  EXPECT_EQ(f.save(Json{{"group_id", 10}, {"saved_file_ids", 3}}).error(),
            prefix + "invalid type: integer `3`, expected a sequence");
  EXPECT_EQ(f.save(Json(5)).error(), prefix + "invalid type: integer `5`, expected struct Decision");
}

TEST(ReviewCommands, NothingChangesOnceTheBuildHasStarted) {
  ReviewFixture f;
  f.group(10, "burst", 1, {1, 2});
  ASSERT_TRUE(f.save(Json{{"group_id", 10}, {"keeper_file_id", 1}}).ok());
  EXPECT_EQ(f("clear_decision", Json{{"groupId", 77}}).value, Json(nullptr));  // nothing to clear is fine
  {
    auto conn = lock_db(*f.state);
    ASSERT_TRUE((*conn)->prepare("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) VALUES (?1, '/lib', 'running', 'copy', 0, 0)")->bind(1, f.state->job_id).run());
  }
  const std::string refusal = "apply_started: decisions cannot change once the library is being built";
  EXPECT_EQ(f.save(Json{{"group_id", 10}, {"keeper_file_id", 2}}).error(), refusal);
  EXPECT_EQ(f("clear_decision", Json{{"groupId", 10}}).error(), refusal);
  EXPECT_EQ(f.stored_saved(10), "[]");
}

TEST(ReviewCommands, ClearDecisionRemovesTheGroupsDecision) {
  ReviewFixture f;
  f.group(10, "burst", 1, {1, 2});
  ASSERT_TRUE(f.save(Json{{"group_id", 10}, {"keeper_file_id", 1}}).ok());
  EXPECT_TRUE(f("clear_decision", Json{{"groupId", 10}}).ok());
  EXPECT_EQ(f.stored_saved(10), std::nullopt);
}

TEST(ReviewCommands, MergePlanFilesEachRowByItsField) {
  ReviewFixture f;
  EXPECT_EQ(f("merge_plan", Json{{"keeperFileId", 1}}).value, Json(nullptr));  // nothing planned
  f.group(20, "duplicate", 2, {2, 3}, true);
  auto empty = f("merge_plan", Json{{"keeperFileId", 2}});
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty.value, Json::parse(R"({"keeper_file_id":2,"keeper_path":"/photos/d/2.jpg","date":null,"gps":null,
    "caption":null,"title":null,"albums":[],"keywords":[]})"));
  {
    auto conn = lock_db(*f.state);
    auto st = (*conn)->prepare("INSERT INTO merge_plan(job_id, keeper_file_id, field, value, source_file_id, source) "
                               "VALUES (?1, 1, ?2, ?3, ?4, ?5)");
    for (auto [field, value, from, source] : std::vector<std::tuple<const char*, const char*, int, const char*>>{
             {"date", "\"2001-01-01 00:00:00\"", 3, "exif"},
             {"album", "\"Trip\"", 9, "takeout_json"},
             {"date", "\"2002-02-02 00:00:00\"", 4, "filename"},
             {"title", "{not json", 4, "xmp"},
             {"weather", "\"sunny\"", 4, "xmp"}}) {
      ASSERT_TRUE(st->bind_all(f.state->job_id, field, value, from, source).run());
    }
  }
  auto plan = f("merge_plan", Json{{"keeperFileId", 1}});
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan.value["keeper_path"], "/photos/d/1.jpg");
  EXPECT_EQ(plan.value["date"]["value"], "2002-02-02 00:00:00");  // the later row wins
  EXPECT_EQ(plan.value["date"]["source_path"], "/photos/d/4.jpg");
  EXPECT_EQ(plan.value["title"]["value"], nullptr);  // stored text is no JSON
  EXPECT_EQ(plan.value["albums"].size(), 1u);
  EXPECT_EQ(plan.value["albums"][0]["source_path"], "/photos/t.zip!inner/a.jpg");
  EXPECT_EQ(plan.value["albums"][0]["source"], "takeout_json");
  EXPECT_EQ(plan.value["keywords"], Json::array());
  std::vector<std::string> keys;
  for (const auto& [k, v] : plan.value["date"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"value", "source_file_id", "source_path", "source"}));
}

}  // namespace
}  // namespace lu::app
