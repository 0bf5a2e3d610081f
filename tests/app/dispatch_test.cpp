// Matching command names, reading arguments, answering from sync and async bodies.
#include "src/lib.hpp"

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"

namespace lu::app {
namespace {

using test::AppFixture;
using test::call;
using test::FakeHost;

TEST(Dispatch, OnlyExactTableNamesAreKnown) {
  AppFixture f;
  std::vector<std::string> unknown{"Attributions", "attributions ", " attributions", "ATTRIBUTIONS",
                                   "analysis-running", "abcde", "abcdefghijklmnopqrstuvw", "", "attributions\n",
                                   std::string("attributions\0", 13)};
  for (const auto& name : unknown) EXPECT_FALSE(call(f.host, name).known) << "'" << name << "'";
  EXPECT_TRUE(call(f.host, "attributions").known);
}

TEST(Dispatch, TableNamesAreLowerSnakeCaseOfSixToTwentyTwoCharacters) {
  for (const CommandEntry& e : command_table()) {
    EXPECT_GE(e.name.size(), kMinNameLength) << e.name;
    EXPECT_LE(e.name.size(), kMaxNameLength) << e.name;
    for (char c : e.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << e.name;
    EXPECT_EQ(find_command(e.name), &e);
  }
}

TEST(Dispatch, ArgumentFailuresNameTheKeyAndTheCommand) {
  AppFixture f;
  struct Case {
    shell::Args args;
    std::string error;
  };
  const std::string prefix = "invalid args `outPath` for command `export_diagnostics`: ";
  std::vector<Case> cases{
      {Json::object(), prefix + "command export_diagnostics missing required key outPath"},
      {Json{{"outPath", nullptr}}, prefix + "invalid type: null, expected a string"},
      {Json{{"outPath", 5}}, prefix + "invalid type: integer `5`, expected a string"},
      {Json{{"outPath", true}}, prefix + "invalid type: boolean `true`, expected a string"},
      {Json::array(), prefix + "command export_diagnostics missing required key outPath"},
      {std::string("raw bytes"),
       prefix + "command export_diagnostics expected a value for key outPath but the IPC call used a bytes payload"},
  };
  for (auto& c : cases) {
    auto answer = call(f.host, "export_diagnostics", c.args);
    ASSERT_TRUE(answer.known);
    EXPECT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST(Dispatch, IntegerArgumentsAreReadStrictly) {
  shell::Args args = Json{{"a", 1.5}, {"b", -1}, {"c", 9223372036854775807LL}, {"d", "7"}, {"e", Json::array({1, 2})}};
  ArgReader r("demo_command", args);
  EXPECT_EQ(r.required<std::int64_t>("a").error(),
            "invalid args `a` for command `demo_command`: invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(*r.required<std::int64_t>("b"), -1);
  EXPECT_FALSE(r.required<std::uint64_t>("b").has_value());
  EXPECT_EQ(*r.required<std::int64_t>("c"), 9223372036854775807LL);
  EXPECT_FALSE(r.required<std::int32_t>("c").has_value());
  EXPECT_FALSE(r.required<std::int64_t>("d").has_value());
  EXPECT_EQ(*r.required<std::vector<std::int64_t>>("e"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(*r.optional<std::int64_t>("missing"), std::nullopt);
}

TEST(Dispatch, OptionalArgumentIsNoneWhenAbsentOrNull) {
  for (shell::Args args : {shell::Args(Json::object()), shell::Args(Json{{"library", nullptr}})}) {
    ArgReader r("plan_space", args);
    auto v = r.optional<std::string>("library");
    ASSERT_TRUE(v.has_value());
    EXPECT_FALSE(v->has_value());
  }
}

TEST(Dispatch, SyncAndAsyncCommandsAnswer) {
  AppFixture f;
  auto credits = f("attributions");
  ASSERT_TRUE(credits.ok());
  ASSERT_EQ(credits.value.size(), 4u);
  EXPECT_EQ(f("attributions").value, credits.value);  // the same on every call
  auto running = f("analysis_running");
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(running.value, Json(false));
  JobStart::begin(*f.state, JobKind::analysis)->fill(std::make_shared<JobRun>());
  EXPECT_EQ(f("analysis_running").value, Json(true));
  // export_diagnostics is asynchronous: its answer comes from a task.
  auto exported = f("export_diagnostics", Json{{"outPath", "relative/report"}});
  EXPECT_EQ(exported.error(), "not_absolute");
}

TEST(Dispatch, WithoutStateACommandFailsBeforeAnyWork) {
  FakeHost host;
  auto answer = call(host, "attributions");
  ASSERT_TRUE(answer.known);
  EXPECT_EQ(answer.error(), "state not managed for field `state` on command `attributions`");
}

TEST(Dispatch, EveryCreditLineNamesItsDataAndLicenceButNoAddress) {
  AppFixture f;
  auto lines = f("attributions").value;
  const std::vector<std::pair<std::string, std::string>> expected{
      {"cities15000", "CC BY 4.0"}, {"OpenStreetMap", "ODbL 1.0"}, {"Natural Earth", "public domain"},
      {"Nunito", "SIL Open Font License 1.1"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    std::string line = lines[i].get<std::string>();
    EXPECT_NE(line.find(expected[i].first), std::string::npos) << line;
    EXPECT_NE(line.find(expected[i].second), std::string::npos) << line;
    EXPECT_EQ(line.find("http"), std::string::npos) << line;
    EXPECT_EQ(line.find("www."), std::string::npos) << line;
  }
  EXPECT_NE(lines[0].get<std::string>().find("0.01 degrees"), std::string::npos);
}

}  // namespace
}  // namespace lu::app

namespace lu::app {
namespace {

CommandResult fails_holding_the_database(Call& call) {
  auto conn = lock_db(call.state);
  throw std::runtime_error("a bug inside a command");
}

TEST(Dispatch, ACommandThatFailsInsideAnswersAnErrorAndPoisonsTheDatabase) {
  AppFixture f;
  CommandEntry broken{"broken_command", Mode::sync, fails_holding_the_database};
  auto slot = std::make_shared<shell::AnswerSlot>();
  shell::Request req{"broken_command", Json::object(), shell::Answer(slot, "broken_command")};
  lib::serve(f.host, *f.state, broken, req);
  auto reply = slot->wait();
  EXPECT_NE(reply.status, 200);
  EXPECT_EQ(Json::parse(reply.body), Json("command broken_command failed inside; see the log"));
  // Every later command that needs the database answers the restart text; others still work.
  EXPECT_EQ(f("list_sources").error(), "The database is unavailable after an error. Restart Lumbra.");
  EXPECT_TRUE(f("attributions").ok());
}

}  // namespace
}  // namespace lu::app
