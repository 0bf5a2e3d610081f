// The date-repair commands through the dispatcher: answers fit their declared records,
// refusals come back with their texts and codes.
#include "src/commands/dates.hpp"

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "core/organize/organize_plan.hpp"

namespace lu::app {
namespace {

// Takes two undated photos of one folder through the date commands, each step building on the
// state the last one left. A game guess dates one photo, a rejected clock offset is accepted, and
// the folder then gets a suggestion for the photo that remains. After that come refusals for bad
// input, and finally a copy is marked as started to show that changes are refused while the
// summary still answers. The order matters, since the expected counts and ids depend on the
// earlier calls.
TEST(DateCommands, AnswerTheSummaryAndTheFolderSuggestion) {
  test::AppFixture f;
  std::int64_t undated = 0;
  {
    // The connection is held only within this block, so it is free again before the first command
    // needs the database.
    auto conn = lock_db(*f.state);
    auto& c = **conn;
    c.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', '/p')")->bind(1, f.state->job_id).run().value();
    const std::int64_t source = c.last_insert_rowid();
    // Two undated photos of one folder: the game's guess dates the first.
    for (const char* rel : {"Box/v.jpg", "Box/u.jpg"}) {
      // rel[4] is the letter after "Box/", so the two files get different hashes, 64 times v and
      // 64 times u, and do not count as the same content.
      c.prepare("INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext, blake3) VALUES (?1,?2,?3,1,0,'photo','jpg',?4)")
          ->bind_all(f.state->job_id, source, rel, std::string(64, rel[4]))
          .run()
          .value();
      // Read before the ledger insert, which may change the last row id. The second pass
      // overwrites the first, so undated ends as the id of Box/u.jpg.
      undated = c.last_insert_rowid();
      c.prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (?1,?2,'kept')")->bind_all(f.state->job_id, undated).run().value();
    }
    // The offset starts as rejected so that accepting it later shows as a change of status.
    c.prepare("INSERT INTO clock_offsets VALUES (?1, 'canon|eos r5', 'Canon', 'EOS R5', NULL, 3600, 6, 6, 'rejected', 0)")
        ->bind(1, f.state->job_id)
        .run()
        .value();
    // As the scan's job refreshes after its writes.
    ASSERT_TRUE(organize::refresh_derived(c, f.state->job_id));
  }
  auto summary = f("dates_summary");
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary.value["undated"], 2);
  EXPECT_EQ(summary.value["clock_offsets"][0]["status"], "rejected");

  // This guess becomes the suggestion g:1 that the next call decides. It brings only the year
  // 1990; the month 7 comes with the decision.
  ASSERT_TRUE(f("game_suggest_year", {{"fileId", undated}, {"year", 1990}}).ok());
  auto decided = f("date_suggestion_decide", {{"id", "g:1"}, {"accept", true}, {"month", 7}});
  ASSERT_TRUE(decided.ok()) << decided.error();
  // Two undated photos less the one just accepted leave one.
  EXPECT_EQ(decided.value["undated"], 1);
  EXPECT_EQ(decided.value["suggestions"][0],
            Json::parse(R"({"id":"g:1","kind":"game_guess","file_id":)" + std::to_string(undated) +
                        R"(,"folder":null,"year":1990,"month":7,"status":"accepted","files":1})"));

  auto accepted = f("clock_offset_decide", {{"bodyKey", "canon|eos r5"}, {"accept", true}});
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_EQ(accepted.value["clock_offsets"][0]["status"], "accepted");

  // The folder as the plan names it; the photo dated above has left it.
  const Json box = f("organize_plan").value["undated"][0]["folder"];
  ASSERT_TRUE(box.is_string());
  auto folder = f("date_folder", {{"folder", box}, {"year", 1985}, {"month", nullptr}});
  ASSERT_TRUE(folder.ok()) << folder.error();
  // The new suggestion is pending, since date_folder proposes and does not accept. It covers one
  // file, Box/v.jpg, and its id f:1 does not clash with g:1 because the prefix tells the kinds
  // apart.
  EXPECT_EQ(folder.value, Json::parse(R"({"id":"f:1","kind":"folder","file_id":null,"folder":)" + box.dump() +
                                      R"(,"year":1985,"month":null,"status":"pending","files":1})"));

  struct Case {
    const char* command;
    Json args;
    std::string error, code;
  };
  // These refusals are sentences that name the offending value, so their code is the general
  // "refused".
  for (const Case& c : std::vector<Case>{
           {"clock_offset_decide", {{"bodyKey", "nikon|d750"}, {"accept", true}}, "no clock offset for nikon|d750", "refused"},
           {"date_suggestion_decide", {{"id", "g:x"}, {"accept", true}}, "bad suggestion id g:x", "refused"},
           {"date_folder", {{"folder", "Holidays 2003"}, {"year", 2003}}, "not an undated folder: Holidays 2003", "refused"},
       }) {
    auto r = f(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.code, c.code) << c.command;
  }
  {
    auto conn = lock_db(*f.state);
    ASSERT_TRUE((*conn)->exec("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at)"
                              " SELECT id, '/lib', 'running', 'copy', 0, 0 FROM jobs"));
    ASSERT_TRUE((*conn)->exec("UPDATE jobs SET build_started=1"));
  }
  // The same body was accepted above, so the started copy is what causes this refusal. The text
  // begins with its code, and the code also arrives on its own.
  auto refused = f("clock_offset_decide", {{"bodyKey", "canon|eos r5"}, {"accept", false}});
  EXPECT_EQ(refused.error(), "apply_started: dates can only be changed before the copy starts");
  EXPECT_EQ(refused.code, "apply_started");
  EXPECT_TRUE(f("dates_summary").ok()) << "the summary still answers from the frozen dates";
  EXPECT_FALSE(f("date_folder", {{"folder", "_NoDate/Box"}}).ok()) << "a missing year is the shell's argument error";
}

}  // namespace
}  // namespace lu::app
