// Commands declared as data: the argument checks the dispatcher derives from them, and
// the check of answers against their declared types that every application test runs.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "src/commands/arg_decl.hpp"
#include "src/lib.hpp"

namespace lu::app {
namespace {

using test::AppFixture;

// answer_mismatch takes a declared type as text and returns an empty optional when the value fits,
// so EXPECT_FALSE means a match and EXPECT_TRUE a mismatch.
TEST(CommandDecl, AnswerShapesAreCheckedFieldByField) {
  EXPECT_FALSE(test::answer_mismatch("MergePlan | null", nullptr));
  Json choice{{"value", {1, 2}}, {"source_file_id", 3}, {"source_path", "/a"}, {"source", "exif"}};
  EXPECT_FALSE(test::answer_mismatch("MergeChoice[]", Json::array({choice, choice})));
  // The key source_file stands where source_file_id is declared. The value field is a number here
  // and a list in choice, and both forms are accepted.
  Json renamed{{"value", 1}, {"source_file", 3}, {"source_path", "/a"}, {"source", "exif"}};
  EXPECT_TRUE(test::answer_mismatch("MergeChoice", renamed));
  Json wrong_type = choice;
  wrong_type["source_path"] = 5;
  EXPECT_TRUE(test::answer_mismatch("MergeChoice", wrong_type));
  // Checking the first element is not enough: "a" fits string[], and the 1 after it must still be
  // found.
  EXPECT_TRUE(test::answer_mismatch("string[]", Json::array({"a", 1})));
  // A word set takes its words only; a map its value type only.
  EXPECT_FALSE(test::answer_mismatch("SourceKind", "takeout_zip"));
  EXPECT_TRUE(test::answer_mismatch("SourceKind", "zip"));
  EXPECT_TRUE(test::answer_mismatch("SourceKind", 1));
  Json other_source = choice;
  // The word is a string, so only a check against the field's word set can reject it.
  other_source["source"] = "exif_original";
  EXPECT_TRUE(test::answer_mismatch("MergeChoice", other_source));
  EXPECT_FALSE(test::answer_mismatch("map<number>", Json{{"a", 1}, {"b", 2.5}}));
  EXPECT_TRUE(test::answer_mismatch("map<number>", Json{{"a", 1}, {"b", "2"}}));
  // An empty array has no wrong values, but it is still not a map.
  EXPECT_TRUE(test::answer_mismatch("map<number>", Json::array()));
  // A record inside an alternative names what does not fit in it.
  auto inner = test::answer_mismatch("MergeChoice | null", renamed);
  ASSERT_TRUE(inner);
  EXPECT_NE(inner->find("source_file"), std::string::npos) << *inner;
}

// One required field and two optional lists let the cases reach faults inside a record, including
// a wrong element in a list.
constexpr ArgDecl kPointFields[] = {arg("x", ArgType::i32), optional_arg("tags", ArgType::i64_list),
                                    optional_arg("names", ArgType::text_list)};
constexpr RecordDecl kPoint{"Point", kPointFields};
// The order matters to the cases below: name, limit, point, flag is the order in which faults are
// reported.
constexpr ArgDecl kDemoArgs[] = {arg("name", ArgType::text), optional_arg("limit", ArgType::u32),
                                 record_arg("point", kPoint), optional_arg("flag", ArgType::boolean)};

TEST(CommandDecl, ArgumentsAreCheckedInDeclaredOrderWithTheReaderTexts) {
  // The prefix names the top-level argument even when the fault lies deeper: a missing x is
  // reported under `point`.
  auto prefix = [&](const char* key) { return "invalid args `" + std::string(key) + "` for command `demo_command`: "; };
  struct Case {
    // The arguments are either JSON or a plain byte string, and the last case passes the latter.
    shell::Args args;
    std::string error;
  };
  std::vector<Case> cases{
      {Json::object(), prefix("name") + "command demo_command missing required key name"},
      {Json{{"name", 1}, {"limit", -1}}, prefix("name") + "invalid type: integer `1`, expected a string"},
      {Json{{"name", "n"}, {"limit", -1}}, prefix("limit") + "invalid value: integer `-1`, expected u32"},
      {Json{{"name", "n"}}, prefix("point") + "command demo_command missing required key point"},
      {Json{{"name", "n"}, {"point", "p"}}, prefix("point") + "invalid type: string, expected struct Point"},
      {Json{{"name", "n"}, {"point", Json::object()}}, prefix("point") + "missing field `x`"},
      {Json{{"name", "n"}, {"point", {{"x", nullptr}}}}, prefix("point") + "invalid type: null, expected i32"},
      {Json{{"name", "n"}, {"point", {{"x", 1}, {"tags", {1, "2"}}}}},
       prefix("point") + "invalid type: string, expected i64"},
      {Json{{"name", "n"}, {"point", {{"x", 1}, {"names", "a"}}}},
       prefix("point") + "invalid type: string, expected a sequence"},
      {Json{{"name", "n"}, {"point", {{"x", 1}, {"names", {"a", 2}}}}},
       prefix("point") + "invalid type: integer `2`, expected a string"},
      {Json{{"name", "n"}, {"point", {{"x", 1}}}, {"flag", 0}},
       prefix("flag") + "invalid type: integer `0`, expected a boolean"},
      {std::string("bytes"),
       prefix("name") + "command demo_command expected a value for key name but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    // Just the first fault is reported. With name 1 and limit -1 the error is about name; once
    // name is valid, limit is reported, although the required point is missing too.
    auto checked = check_args("demo_command", kDemoArgs, c.args);
    // error() may be read only when there is no value, so a case that is wrongly accepted has to
    // stop here.
    ASSERT_FALSE(checked.has_value()) << c.error;
    EXPECT_EQ(checked.error(), c.error);
  }
  // A null for an optional argument counts as absent, and undeclared keys are ignored both at the
  // top level (other) and inside the record (extra).
  auto ok = check_args("demo_command", kDemoArgs,
                       Json{{"name", "n"}, {"limit", nullptr}, {"point", {{"x", 7}, {"extra", true}, {"names", {"a", "b"}}}},
                            {"other", 1}});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->get<std::string>("name"), "n");
  EXPECT_EQ(ok->get_optional<std::uint32_t>("limit"), std::nullopt);
  // Fields of a record argument are read through record(), with the same typed getters as
  // top-level arguments.
  EXPECT_EQ(ok->record("point").get<std::int32_t>("x"), 7);
  EXPECT_EQ(ok->record("point").get_optional<std::vector<std::int64_t>>("tags"), std::nullopt);
  EXPECT_EQ(ok->record("point").get<std::vector<std::string>>("names"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ok->get_optional<bool>("flag"), std::nullopt);
}

// Sets of one, two and three words cover the three wordings of the refusal: the word alone, "a or
// b", and "one of" with a comma list.
constexpr std::string_view kOneWord[] = {"wide"};
constexpr std::string_view kTwoWords[] = {"events", "month"};
constexpr std::string_view kThreeWords[] = {"accept", "edit", "reject"};
constexpr contract::EnumDecl kOne{"One", kOneWord}, kTwo{"Two", kTwoWords}, kThree{"Three", kThreeWords};

// Matching is exact: a different case, a longer word and an empty string are all unknown variants.
// A value that is not a string gets a type error instead, and null is refused because the argument
// is required.
TEST(CommandDecl, AWordArgumentTakesOnlyTheWordsOfItsSetExactly) {
  struct Case {
    const contract::EnumDecl* set;
    Json value;
    std::string error;  // empty: accepted
  };
  const std::string prefix = "invalid args `word` for command `demo_command`: ";
  const Case cases[] = {
      {&kTwo, "month", ""},
      {&kThree, "edit", ""},
      {&kTwo, "Month", prefix + "unknown variant `Month`, expected `events` or `month`"},
      {&kTwo, "months", prefix + "unknown variant `months`, expected `events` or `month`"},
      {&kThree, "", prefix + "unknown variant ``, expected one of `accept`, `edit`, `reject`"},
      {&kOne, "portrait", prefix + "unknown variant `portrait`, expected `wide`"},
      {&kTwo, 1, prefix + "invalid type: integer `1`, expected a string"},
      {&kTwo, nullptr, prefix + "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    // The declaration is rebuilt for each case because the word set is part of it.
    const ArgDecl decls[] = {word_arg("word", *c.set)};
    auto checked = check_args("demo_command", decls, Json{{"word", c.value}});
    if (c.error.empty()) {
      ASSERT_TRUE(checked.has_value()) << checked.error();
      // An accepted word reaches the body unchanged, as an ordinary string.
      EXPECT_EQ(checked->get<std::string>("word"), c.value.get<std::string>());
    } else {
      ASSERT_FALSE(checked.has_value()) << c.value.dump();
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// The body asks for "path" although the entry that uses it below declares no arguments.
CommandResult reads_an_undeclared_argument(Call& call) { return Json(call.args.get<std::string>("path")); }

TEST(CommandDecl, ABodyThatReadsAnUndeclaredArgumentFailsInside) {
  AppFixture f;
  // With nothing declared, the argument check has nothing to refuse, so the failure arises when
  // the body runs.
  CommandEntry broken{"broken_command", Mode::sync, reads_an_undeclared_argument};
  // The slot is shared by the request's Answer and the test, which lets the test read the reply
  // after serve has finished with the request.
  auto slot = std::make_shared<shell::AnswerSlot>();
  // The request does carry a string path, so the missing declaration is the cause and not a
  // missing value.
  shell::Request req{"broken_command", Json{{"path", "/x"}}, shell::Answer(slot, "broken_command")};
  lib::serve(f.host, *f.state, broken, req);
  auto reply = slot->wait();
  EXPECT_NE(reply.status, 200);
  // The reply names the command but not the argument, and it is a JSON string, so the body is
  // parsed before comparing.
  EXPECT_EQ(Json::parse(reply.body), Json("command broken_command failed inside; see the log"));
}

}  // namespace
}  // namespace lu::app
