// The review commands' answers through the dispatcher, against groups the test writes
// itself: the arguments each reads, and the JSON it writes of the engine's records and
// refusals. The rules themselves are tested in tests/core/review/.
#include "src/commands/review.hpp"

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"

namespace lu::app {
namespace {

using test::AppFixture;

// A job with one source, files 1..9 and groups written straight into the tables.
struct ReviewFixture : AppFixture {
  // Row id of the one source the constructor adds; files 1 to 9 all start out in it.
  std::int64_t source = 0;
  ReviewFixture() {
    auto conn = lock_db(*state);
    auto& c = **conn;
    c.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', '/photos')")->bind(1, state->job_id).run().value();
    source = c.last_insert_rowid();
    // Prepared once and bound again for each file in the loop.
    auto file = c.prepare(
                     "INSERT INTO files(id, job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, 1, 0, 'photo', 'jpg')")
                    .value();
    // Files 1 to 8 are plain files, d/1.jpg to d/8.jpg. File 9 is the entry inner/a.jpg inside
    // t.zip, there for the tests that need a path within an archive. Ids are fixed so that tests
    // can name files by number.
    for (int id = 1; id <= 9; ++id) {
      std::string zip = id == 9 ? "inner/a.jpg" : "";
      file.bind_all(id, state->job_id, source, id == 9 ? "t.zip" : "d/" + std::to_string(id) + ".jpg", zip).run().value();
    }
  }
  // Writes the group and its members directly, without the analysis that would normally produce
  // them. Totals are stored as 0, so a test that sums files or bytes must set them itself with
  // exec. The members must be among files 1 to 9.
  void group(std::int64_t id, const char* cls, std::optional<std::int64_t> keeper, std::vector<std::int64_t> members,
             bool is_auto = false) {
    auto conn = lock_db(*state);
    (*conn)->prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, auto, files, bytes) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, 0, 0)")
        ->bind_all(id, state->job_id, cls, keeper, is_auto ? 1 : 0)
        .run()
        .value();
    // Comparing an optional with a number is false when it is empty, so a group without a keeper
    // gets no member marked as one.
    for (auto m : members) {
      (*conn)->prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (?1, ?2, ?3, ?4)")
          ->bind_all(id, state->job_id, m, keeper == m ? 1 : 0)
          .run()
          .value();
    }
  }
  // The list as stored, in JSON text such as "[1]", so a test sees what was written and not what a
  // command makes of it. A group whose decision was cleared gives nullopt.
  std::optional<std::string> stored_saved(std::int64_t group_id) {
    auto conn = lock_db(*state);
    return (*conn)->prepare("SELECT saved_file_ids FROM review_decisions WHERE job_id=?1 AND group_id=?2")
        ->bind_all(state->job_id, group_id)
        .query_text()
        .value();
  }
  // Wraps the value under the "decision" key and sends it through the dispatcher. The value goes
  // in unchecked, so tests can pass malformed decisions too.
  test::Answered save(Json decision) { return (*this)("save_decision", Json{{"decision", std::move(decision)}}); }
  void exec(const std::string& sql) {
    auto conn = lock_db(*state);
    auto st = (*conn)->prepare(sql).value();
    // Only statements that mention ?1 get the job id; one without it has no parameter to bind.
    if (sql.find("?1") != std::string::npos) st.bind(1, state->job_id);
    st.run().value();
  }
  // Puts the job in the state of a running build: a running row in apply_runs and the
  // build_started flag on the job. Save any decision the test needs before calling this, as saving
  // is refused afterwards.
  void start_build() {
    exec("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) "
         "VALUES (?1, '/lib', 'running', 'copy', 0, 0)");
    exec("UPDATE jobs SET build_started=1 WHERE id=?1");
  }
  // Counts the rows of every job and class. A missing result becomes -1, which no real count can
  // equal.
  std::int64_t decisions() {
    auto conn = lock_db(*state);
    return (*conn)->prepare("SELECT count(*) FROM review_decisions")->query_int().value().value_or(-1);
  }
  std::vector<std::int64_t> page_ids(const char* cls, std::uint64_t offset, std::uint64_t limit) {
    auto r = (*this)("review_groups", Json{{"class", cls}, {"offset", offset}, {"limit", limit}});
    // A refusal throws, so that it cannot pass for an empty page in the tests that expect one.
    if (!r.ok()) throw std::runtime_error(r.error());
    std::vector<std::int64_t> ids;
    for (const auto& g : r.value) ids.push_back(g["id"].get<std::int64_t>());
    return ids;
  }
};

const std::string kApplyStarted = "apply_started: decisions cannot change once the library is being built";

TEST(ReviewCommands, DecisionArgumentErrorsNameTheDecisionKey) {
  ReviewFixture f;
  const std::string prefix = "invalid args `decision` for command `save_decision`: ";
  // A missing argument and a missing field inside it read differently, but both messages start by
  // naming `decision`.
  EXPECT_EQ(f("save_decision").error(), prefix + "command save_decision missing required key decision");
  EXPECT_EQ(f.save(Json::object()).error(), prefix + "missing field `group_id`");
  // A number in quotes is not converted: "10" is refused where 10 would do.
  EXPECT_EQ(f.save(Json{{"group_id", "10"}}).error(), prefix + "invalid type: string, expected i64");
  EXPECT_EQ(f.save(Json{{"group_id", 10}, {"saved_file_ids", 3}}).error(),
            prefix + "invalid type: integer `3`, expected a sequence");
  // The parentheses matter: with braces, Json{5} can become an array holding 5 instead of the
  // number.
  EXPECT_EQ(f.save(Json(5)).error(), prefix + "invalid type: integer `5`, expected struct Decision");
}

// Every decision write answers null when done and its refusal as the command's error;
// a null keeper or saved list in the argument reads as none.
TEST(ReviewCommands, DecisionWritesAnswerNullOrTheirRefusal) {
  ReviewFixture f;
  // Group 10 has a keeper and group 12 has none, which decides below whether a decision may leave
  // the keeper out.
  f.group(10, "burst", 1, {1, 2});
  f.group(12, "screenshot", std::nullopt, {5, 6});
  struct Case {
    const char* command;
    Json args;
    std::string error;  // empty: answered null
  };
  // The cases run in order on one fixture, so what an accepted one writes stays for the next.
  // Group 10 needs a keeper in the decision itself, although its row already names file 1; the
  // screenshot group does without. File 8 exists but belongs to another group than 10, so it is
  // refused by name. The last case clears what the one before it saved.
  for (const auto& c : std::vector<Case>{
           {"save_decision", Json{{"decision", {{"group_id", 99}, {"keeper_file_id", 1}}}}, "no group 99"},
           {"save_decision", Json{{"decision", {{"group_id", 10}, {"keeper_file_id", nullptr}}}}, "a keeper is required"},
           {"save_decision", Json{{"decision", {{"group_id", 10}}}}, "a keeper is required"},
           {"save_decision", Json{{"decision", {{"group_id", 10}, {"keeper_file_id", 1}, {"saved_file_ids", {2, 8}}}}},
            "file 8 is not in group 10"},
           {"save_decision",
            Json{{"decision", {{"group_id", 10}, {"keeper_file_id", 2}, {"saved_file_ids", {1, 2, 1}}}}}, ""},
           {"save_decision", Json{{"decision", {{"group_id", 12}, {"saved_file_ids", nullptr}}}}, ""},
           {"clear_decision", Json{{"groupId", 12}}, ""},
       }) {
    // An accepted call counts as an empty error, so one comparison catches both a wrong refusal
    // and a wrong acceptance.
    auto r = f(c.command, c.args);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.args.dump();
    if (r.ok()) {
      EXPECT_EQ(r.value, Json(nullptr)) << c.args.dump();
    }
  }
  // The decision sent keeper 2 and saved files {1, 2, 1}. The keeper is left out of the list and
  // the repeated 1 is kept once, which leaves [1].
  EXPECT_EQ(f.stored_saved(10), "[1]");
  EXPECT_EQ(f.stored_saved(12), std::nullopt);
}

TEST(ReviewCommands, NothingChangesOnceTheBuildHasStarted) {
  ReviewFixture f;
  f.group(10, "burst", 1, {1, 2});
  // Saved before the build starts, so that there is a decision the refused calls could have
  // changed or removed.
  EXPECT_EQ(f.save(Json{{"group_id", 10}, {"keeper_file_id", 1}}).value, Json(nullptr));
  EXPECT_EQ(f("clear_decision", Json{{"groupId", 77}}).value, Json(nullptr));  // nothing to clear is fine
  f.start_build();
  // One text for all four writing commands, compared whole.
  const std::string& refusal = kApplyStarted;
  EXPECT_EQ(f.save(Json{{"group_id", 10}, {"keeper_file_id", 2}}).error(), refusal);
  EXPECT_EQ(f("clear_decision", Json{{"groupId", 10}}).error(), refusal);
  EXPECT_EQ(f("apply_to_all", Json{{"class", "burst"}}).error(), refusal);
  EXPECT_EQ(f("undo_apply_to_all", Json{{"class", "burst"}}).error(), refusal);
  // The decision named no saved files, so its list is "[]". Had clear_decision gone through, there
  // would be no row and this would be nullopt.
  EXPECT_EQ(f.stored_saved(10), "[]");
  // Only reading the class is still allowed.
  EXPECT_TRUE(f("class_rule", Json{{"class", "burst"}}).ok()) << "class_rule still answers";
}

TEST(ReviewCommands, MergePlanFilesEachRowByItsField) {
  ReviewFixture f;
  EXPECT_EQ(f("merge_plan", Json{{"keeperFileId", 1}}).value, Json(nullptr));  // nothing planned
  // File 2 is now the keeper of an automatic group but has no merge_plan rows. That is enough for
  // an answer with every key present, null or empty, where file 1 above got plain null.
  f.group(20, "duplicate", 2, {2, 3}, true);
  auto empty = f("merge_plan", Json{{"keeperFileId", 2}});
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty.value, Json::parse(R"({"keeper_file_id":2,"keeper_path":"/photos/d/2.jpg","date":null,"gps":null,
    "caption":null,"title":null,"albums":[],"keywords":[]})"));
  {
    // The inner block lets go of the connection before merge_plan is called below.
    auto conn = lock_db(*f.state);
    auto st = (*conn)->prepare("INSERT INTO merge_plan(job_id, keeper_file_id, field, value, source_file_id, source) "
                               "VALUES (?1, 1, ?2, ?3, ?4, ?5)");
    // Order counts here, since the second date must come after the first. Values are stored as
    // JSON text, hence the quotes inside the strings. "weather" is a field the answer has no key
    // for, and the command must still answer.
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
  // The whole entry is replaced, not just its value: the source is file 4 of the later row and no
  // longer file 3.
  EXPECT_EQ(plan.value["date"]["source_path"], "/photos/d/4.jpg");
  // Text that does not parse gives a null value and does not make the command fail.
  EXPECT_EQ(plan.value["title"]["value"], nullptr);  // stored text is no JSON
  EXPECT_EQ(plan.value["albums"].size(), 1u);
  // A file inside an archive is shown as source path, archive and entry, with "!" before the
  // entry: /photos, t.zip and inner/a.jpg.
  EXPECT_EQ(plan.value["albums"][0]["source_path"], "/photos/t.zip!inner/a.jpg");
  EXPECT_EQ(plan.value["albums"][0]["source"], "takeout_json");
  EXPECT_EQ(plan.value["keywords"], Json::array());
  std::vector<std::string> keys;
  // items() walks the keys in the order they are held, so this checks their order as well as their
  // names.
  for (const auto& [k, v] : plan.value["date"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"value", "source_file_id", "source_path", "source"}));
}

TEST(ReviewCommands, ClassArgumentsAreTrimmedButOtherwiseExact) {
  ReviewFixture f;
  struct Case {
    const char* cls;
    std::string error;  // empty: accepted
  };
  // Trimming serves only the lookup: the refusal quotes the argument as it came, so " nope "
  // leaves two spaces after the colon. Case is not folded, which is why "Burst" is unknown. The
  // two classes of proven copies are known but refused with their own message.
  for (const auto& c : std::vector<Case>{{" burst\t", ""},
                                         {"screenshot", ""},
                                         {"Burst", "Unknown class: Burst"},
                                         {" nope ", "Unknown class:  nope "},
                                         {"duplicate", "Proven copies are not reviewed."},
                                         {"same_photo", "Proven copies are not reviewed."}}) {
    // All four commands must read the class alike. They get the same arguments, and the ones that
    // need no offset or limit must not mind them.
    for (const char* command : {"review_groups", "class_rule", "apply_to_all", "undo_apply_to_all"}) {
      auto r = f(command, Json{{"class", c.cls}, {"offset", 0}, {"limit", 10}});
      EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << command << " " << c.cls;
    }
  }
}

TEST(ReviewCommands, ReviewGroupsPagesRiskiestFirstWithMembersAndDecisions) {
  ReviewFixture f;
  f.group(10, "burst", 1, {1, 2});
  f.group(11, "burst", 3, {3, 4});
  f.group(12, "burst", 5, {5, 6});
  // Of another class, so it must not show up in any burst page below.
  f.group(13, "lookalike", 7, {7, 8});
  // Gives group 12 the only measured difference, which lifts it above 10 and 11.
  f.exec("UPDATE analysis_members SET tile_max=9, mean_diff=1.5 WHERE group_id=12 AND file_id=6");
  // The model already begins with the make, so the camera must read "Canon EOS" and not "Canon
  // Canon EOS". A latitude of 0.0 is a real position: has_gps must test for null, not for zero.
  f.exec("UPDATE files SET make='Canon', model='Canon EOS', gps_lat=0.0 WHERE id=2 AND job_id=?1");
  // Builds a 64-character hash: the 16 given characters and 48 zeros, the hex form of 24 zero
  // bytes. The thumbnail key is its first 16 characters.
  f.exec("UPDATE files SET blake3='3fa94c01d2e8b7a6' || substr(hex(zeroblob(24)), 1, 48) WHERE id=2 AND job_id=?1");
  // Without a full hash the key comes from light_key: "u" and then its first 15 characters, again
  // 16 in all.
  f.exec("UPDATE files SET blake3=NULL, light_key='t0123456789abcdef0' WHERE id=1 AND job_id=?1");
  // Groups 10 and 11 both have risk 0 and follow in id order.
  EXPECT_EQ(f.page_ids("burst", 0, 10), (std::vector<std::int64_t>{12, 10, 11}));
  EXPECT_EQ(f.page_ids("burst", 1, 1), std::vector<std::int64_t>{10});
  // An offset at the end, here 3 of 3 groups, gives an empty page and no error; so does a limit of
  // 0 below.
  EXPECT_EQ(f.page_ids("burst", 3, 10), std::vector<std::int64_t>{});
  EXPECT_EQ(f.page_ids("burst", 0, 0), std::vector<std::int64_t>{});
  ASSERT_TRUE(f.save(Json{{"group_id", 10}, {"keeper_file_id", 2}, {"saved_file_ids", {1}}}).ok());
  // The page holds groups 12 and 10, so index 0 is the risky one and index 1 the decided one.
  auto r = f("review_groups", Json{{"class", "burst"}, {"offset", 0}, {"limit", 2}});
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& top = r.value[0];
  // 9 + 6 + 100 = 115, from the tile_max and mean_diff set on file 6.
  EXPECT_EQ(top["risk"], 9 + 4 * 1.5 + 100);
  EXPECT_EQ(top["risk_reasons"], Json::array({"large_diff"}));
  EXPECT_EQ(top["decision"], nullptr);
  // Checked in the text, because the JSON library treats 0 and 0.0 as equal when comparing values.
  EXPECT_EQ(r.value[1].dump().find("\"risk\":0.0,") != std::string::npos, true) << "a whole risk keeps its .0";
  const Json& decided = r.value[1];
  EXPECT_EQ(decided["decision"], Json::parse(R"({"group_id":10,"keeper_file_id":2,"saved_file_ids":[1]})"));
  // File 2 stays at index 1 although the decision has just made it the keeper.
  const Json& member = decided["members"][1];
  EXPECT_EQ(member["file_id"], 2);
  EXPECT_EQ(member["path"], "/photos/d/2.jpg");
  // The label is the last part of the source's path, /photos.
  EXPECT_EQ(member["source_label"], "photos");
  EXPECT_EQ(member["camera"], "Canon EOS");
  EXPECT_EQ(member["has_gps"], true);
  EXPECT_EQ(member["thumb_key"], "3fa94c01d2e8b7a6");  // what the thumbnail's address carries
  EXPECT_EQ(decided["members"][0]["camera"], nullptr);
  EXPECT_EQ(decided["members"][0]["thumb_key"], "ut0123456789abcd");
  ASSERT_TRUE(f("clear_decision", Json{{"groupId", 10}}).ok());
  // Offset 1 is group 10 again, now without its decision.
  EXPECT_EQ(f("review_groups", Json{{"class", "burst"}, {"offset", 1}, {"limit", 1}}).value[0]["decision"], nullptr);
}

TEST(ReviewCommands, ClassRuleSumsTheUndecidedGroupsOnly) {
  ReviewFixture f;
  f.exec("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'takeout_zip', '/t.zip')");
  // max(id) picks the source inserted just above. Files 4 and 5 move there and share asset 70, but
  // only 4 will be a member of a group.
  f.exec("UPDATE files SET source_id=(SELECT max(id) FROM sources), asset_id=70 WHERE id IN (4, 5) AND job_id=?1");
  f.group(10, "burst", 1, {1, 2, 4});
  f.group(11, "burst", 3, {3, 6});
  f.group(12, "burst", 7, {7, 8});
  f.group(13, "lookalike", 9, {9, 1});
  // group() stores zeros, so the totals and reasons to be summed are set here.
  f.exec("UPDATE analysis_groups SET files=2, bytes=200, keeper_reason='largest' WHERE id=10");
  f.exec("UPDATE analysis_groups SET files=1, bytes=50, keeper_reason='oldest' WHERE id=11");
  f.exec("UPDATE analysis_groups SET files=1, bytes=7, keeper_reason='largest' WHERE id=12");
  // Takes group 12 out of every figure below, including its 1 file, its 7 bytes and its "largest".
  ASSERT_TRUE(f.save(Json{{"group_id", 12}, {"keeper_file_id", 7}}).ok());
  auto r = f("class_rule", Json{{"class", "burst"}});
  ASSERT_TRUE(r.ok()) << r.error();
  // Groups 10 and 11 remain: 2 + 1 = 3 extras and 200 + 50 = 250 bytes, from the stored totals.
  // The counts by source come from the files instead: 2 and 6 in the folder, 4 and 5 in the
  // archive, four in all. The keepers 1 and 3 are both in the folder.
  EXPECT_EQ(r.value.dump(), Json::parse(R"({"class":"burst","undecided_groups":2,"extras":3,"extras_bytes":250,
      "extras_by_source":{"folder":2,"takeout_zip":2},"keepers_by_source":{"folder":2},
      "keeper_reasons":{"largest":1,"oldest":1}})").dump());
  // Member 4 brings its asset's other file 5 along; the screenshot class has nothing undecided.
  EXPECT_EQ(f("class_rule", Json{{"class", "screenshot"}}).value.dump(),
            R"({"class":"screenshot","undecided_groups":0,"extras":0,"extras_bytes":0,"extras_by_source":{},)"
            R"("keepers_by_source":{},"keeper_reasons":{}})");
}

TEST(ReviewCommands, ApplyToAllAnswersHowManyGroupsItDecided) {
  ReviewFixture f;
  f.group(10, "burst", 1, {1, 2});
  f.group(11, "burst", 3, {3, 4});
  f.group(13, "screenshot", std::nullopt, {7, 8});
  // A decision made by hand, which neither apply_to_all nor its undo may touch.
  ASSERT_TRUE(f.save(Json{{"group_id", 10}, {"keeper_file_id", 2}}).ok());
  // Only group 11 is still open, so the count is 1; the next call finds nothing left and answers
  // 0.
  EXPECT_EQ(f("apply_to_all", Json{{"class", " burst "}}).value, 1);
  EXPECT_EQ(f("apply_to_all", Json{{"class", "burst"}}).value, 0);
  // A group without a keeper can be decided this way too.
  EXPECT_EQ(f("apply_to_all", Json{{"class", "screenshot"}}).value, 1);
  // Groups 10, 11 and 13 have one decision each.
  EXPECT_EQ(f.decisions(), 3);
  // Undone whole, one class at a time; the person's own decision stays.
  EXPECT_EQ(f("undo_apply_to_all", Json{{"class", "burst"}}).value, Json::array({11}));
  // A second undo finds nothing and answers an empty list, not an error.
  EXPECT_EQ(f("undo_apply_to_all", Json{{"class", "burst"}}).value, Json::array());
  EXPECT_EQ(f("undo_apply_to_all", Json{{"class", "screenshot"}}).value, Json::array({13}));
  // Group 10 still has its row, with no extra files saved, and it is the only decision left.
  EXPECT_EQ(f.stored_saved(10), "[]");
  EXPECT_EQ(f.decisions(), 1);
}

}  // namespace
}  // namespace lu::app
