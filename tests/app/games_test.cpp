// The games' commands through the dispatcher: arguments, answers and refusals.
#include "src/commands/games.hpp"

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"

namespace lu::app {
namespace {

TEST(GameCommands, AnswerTheirRecordsAndRefuseWithTheirTexts) {
  test::AppFixture f;
  // The ids live outside the block because the calls and expected answers below need them, while
  // the connection's guard ends with the block.
  std::int64_t a = 0, b = 0, undated = 0;
  {
    auto conn = lock_db(*f.state);
    auto& c = **conn;
    c.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', '/p')")->bind(1, f.state->job_id).run().value();
    const std::int64_t source = c.last_insert_rowid();
    auto file = c.prepare("INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext, blake3, best_date) "
                          "VALUES (?1, ?2, ?3, 1, 0, 'photo', 'jpg', ?4, ?5)")
                    .value();
    // Each hash is 64 copies of the key's first letter, so the two photos differ in content. A
    // date of nullopt makes the photo an undated one.
    auto add = [&](const char* rel, const char* key, std::optional<std::string> date) {
      file.bind_all(f.state->job_id, source, rel, std::string(64, key[0]), date).run().value();
      return c.last_insert_rowid();
    };
    a = add("a.jpg", "a", "1999-05-01");
    b = add("b.jpg", "b", std::nullopt);
    // Photo b plays two parts: the second member of the group and the only photo without a date.
    undated = b;
    // The group's id is fixed at 7 so that the expected JSON and the feedback calls can name it.
    c.prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, auto, files, bytes) "
              "VALUES (7, ?1, 'lookalike', ?2, 0, 2, 2)")
        ->bind_all(f.state->job_id, a)
        .run()
        .value();
    for (auto m : {a, b})
      c.prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (7, ?1, ?2, ?3)")
          ->bind_all(f.state->job_id, m, m == a ? 1 : 0)
          .run()
          .value();
  }
  // Three pairs are asked for and one group exists, so the answer is that one pair and not an
  // error.
  auto twins = f("game_twins", {{"count", 3}});
  ASSERT_TRUE(twins.ok()) << twins.error();
  EXPECT_EQ(twins.value, Json::parse(R"([{"group_id":7,"class":"lookalike","a":)" + std::to_string(a) +
                                     R"(,"b":)" + std::to_string(b) + "}]"));

  // The limits are upper bounds too: five of each are asked for and one of each comes back. The
  // year 1999 is taken from the date 1999-05-01.
  auto photos = f("game_photos", {{"dated", 5}, {"undated", 5}});
  ASSERT_TRUE(photos.ok()) << photos.error();
  EXPECT_EQ(photos.value["dated"], Json::parse(R"([{"file_id":)" + std::to_string(a) + R"(,"year":1999}])"));
  EXPECT_EQ(photos.value["undated"], Json::array({undated}));
  EXPECT_EQ(photos.value["oldest"], Json::parse(R"({"file_id":)" + std::to_string(a) + R"(,"year":1999})"));

  EXPECT_TRUE(f("game_feedback", {{"groupId", 7}, {"kind", "not_same"}}).ok());
  EXPECT_TRUE(f("game_suggest_year", {{"fileId", undated}, {"year", 1990}}).ok());
  // A guessed photo is no longer offered as undated.
  EXPECT_EQ(f("game_photos", {{"dated", 0}, {"undated", 5}}).value["undated"], Json::array());

  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // Each row has one wrong value and is otherwise valid, so the text shows which check refused it.
  // "Same" fails on its capital letter alone, since group 7 exists and "same" in the next row gets
  // as far as the group check.
  for (const Case& c : std::vector<Case>{
           {"game_feedback", {{"groupId", 7}, {"kind", "Same"}}, "Unknown feedback: Same"},
           {"game_feedback", {{"groupId", 8}, {"kind", "same"}}, "no group 8"},
           {"game_suggest_year", {{"fileId", a}, {"year", 1990}}, "This photo already has a date."},
           {"game_suggest_year", {{"fileId", undated}, {"year", 1825}}, "Year out of range: 1825"},
       }) {
    auto r = f(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.error(), c.error);
  }
  // Arguments are checked before any database work.
  EXPECT_FALSE(f("game_twins", {{"count", -1}}).ok());
  // The missing "undated" count makes the call fail; it is not taken as zero.
  EXPECT_FALSE(f("game_photos", {{"dated", 1}}).ok());
}

}  // namespace
}  // namespace lu::app
