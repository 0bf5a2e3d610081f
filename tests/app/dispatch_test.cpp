// Matching command names, reading arguments, answering from sync and async bodies.
#include "src/lib.hpp"

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "src/contract/contract.hpp"

namespace lu::app {
namespace {

using test::AppFixture;
using test::call;
using test::FakeHost;

// Follows a call from its name to its answer: the exact lookup in the table, the reading of
// arguments, the body, and the error text and code that come back. Most tests send calls through a
// fake host with a real app state; some use the argument reader alone or a host without state. The
// last part serves a command that throws while it holds the database, to show what still works
// afterwards. A name that is not known is told apart from a known command that fails.
TEST(Dispatch, OnlyExactTableNamesAreKnown) {
  AppFixture f;
  // Covers changed case, spaces, a hyphen, lengths of 5 and 23 just outside the limits, and a
  // trailing NUL. That last string needs its explicit length of 13: without it, construction would
  // stop at the NUL and give the valid 12-letter name.
  std::vector<std::string> unknown{"Attributions", "attributions ", " attributions", "ATTRIBUTIONS",
                                   "analysis-running", "abcde", "abcdefghijklmnopqrstuvw", "", "attributions\n",
                                   std::string("attributions\0", 13)};
  for (const auto& name : unknown) EXPECT_FALSE(call(f.host, name).known) << "'" << name << "'";
  EXPECT_TRUE(call(f.host, "attributions").known);
}

TEST(Dispatch, ADeclaredCommandWithoutABodyIsUnknown) {
  AppFixture f;
  for (const contract::CommandDecl* decl : contract::commands()) {
    // Commands with a body are skipped, so the loop checks something only while some declaration
    // is still unbound.
    if (!find_command(decl->name)) EXPECT_FALSE(call(f.host, std::string(decl->name)).known) << decl->name;
  }
}

TEST(Dispatch, TableNamesAreLowerSnakeCaseOfSixToTwentyTwoCharacters) {
  for (const CommandEntry& e : command_table()) {
    EXPECT_GE(e.name.size(), kMinNameLength) << e.name;
    EXPECT_LE(e.name.size(), kMaxNameLength) << e.name;
    // Stricter than the contract's own name check, which also lets digits through.
    for (char c : e.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << e.name;
    EXPECT_EQ(find_command(e.name), &e);
  }
}

// Each message names the key and the command, then the reason. A JSON array has no keys and so
// reads as a missing key, while a raw bytes payload gets a reason of its own.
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
    EXPECT_EQ(answer.code, "invalid_args");
  }
}

TEST(Dispatch, IntegerArgumentsAreReadStrictly) {
  shell::Args args = Json{{"a", 1.5}, {"b", -1}, {"c", 9223372036854775807LL}, {"d", "7"}, {"e", Json::array({1, 2})}};
  // The reader uses the given command name in its messages, so the name need not be in the table.
  ArgReader r("demo_command", args);
  EXPECT_EQ(r.required<std::int64_t>("a").error(),
            "invalid args `a` for command `demo_command`: invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(*r.required<std::int64_t>("b"), -1);
  // The same -1 that fits i64 is refused for an unsigned type instead of wrapping to a huge
  // number.
  EXPECT_FALSE(r.required<std::uint64_t>("b").has_value());
  EXPECT_EQ(*r.required<std::int64_t>("c"), 9223372036854775807LL);
  // The largest i64 value does not fit in 32 bits and is refused, not cut short.
  EXPECT_FALSE(r.required<std::int32_t>("c").has_value());
  // A number written as text is not converted.
  EXPECT_FALSE(r.required<std::int64_t>("d").has_value());
  EXPECT_EQ(*r.required<std::vector<std::int64_t>>("e"), (std::vector<std::int64_t>{1, 2}));
  // The star unwraps the read, which succeeded; what it holds is an empty optional.
  EXPECT_EQ(*r.optional<std::int64_t>("missing"), std::nullopt);
}

TEST(Dispatch, OptionalArgumentIsNoneWhenAbsentOrNull) {
  for (shell::Args args : {shell::Args(Json::object()), shell::Args(Json{{"library", nullptr}})}) {
    ArgReader r("plan_space", args);
    auto v = r.optional<std::string>("library");
    // Two layers are tested: the read itself succeeds, and the value inside it is absent. A failed
    // read would have no outer value.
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
  // Filling the start with an empty run is enough to mark the analysis as running, and the mark
  // outlasts the temporary that begin returns.
  JobStart::begin(*f.state, JobKind::analysis)->fill(std::make_shared<JobRun>());
  EXPECT_EQ(f("analysis_running").value, Json(true));
  // export_diagnostics is asynchronous: its answer comes from a task.
  auto exported = f("export_diagnostics", Json{{"outPath", "relative/report"}});
  EXPECT_EQ(exported.error(), "not_absolute");
  EXPECT_EQ(exported.code, "not_absolute");
}

TEST(Dispatch, WithoutStateACommandFailsBeforeAnyWork) {
  FakeHost host;
  auto answer = call(host, "attributions");
  // The name is looked up before the state is needed, so the command counts as known even though
  // it cannot run.
  ASSERT_TRUE(answer.known);
  EXPECT_EQ(answer.error(), "state not managed for field `state` on command `attributions`");
  EXPECT_EQ(answer.code, "internal");
}

// The code beside a failure's text, for each way a command fails: a refusal (its code, or
// "refused" for a sentence), an engine failure (the code of its kind), a poisoned database.
TEST(Dispatch, FailuresCarryTheCodeOfTheirKind) {
  AppFixture f;
  struct Case {
    const char* what;
    const char* command;
    Json args;
    std::string text;
    std::string code;
  };
  const std::vector<Case> cases{
      {"a bare code", "export_diagnostics", Json{{"outPath", "relative/report"}}, "not_absolute", "not_absolute"},
      {"a sentence", "add_source", Json{{"path", "Pictures"}}, "Pick a folder or a full path.", "refused"},
      {"a system error", "add_source", Json{{"path", "/nowhere/at/all"}},
       "Cannot open /nowhere/at/all: No such file or directory", "not_found"},
      {"the argument check", "add_source", Json::object(),
       "invalid args `path` for command `add_source`: command add_source missing required key path", "invalid_args"},
  };
  for (const auto& c : cases) {
    auto answer = f(c.command, c.args);
    EXPECT_EQ(answer.error(), c.text) << c.what;
    EXPECT_EQ(answer.code, c.code) << c.what;
  }
  // A failure of the database itself.
  {
    auto conn = lock_db(*f.state);
    ASSERT_TRUE(conn);
    // Renaming the table makes the query fail while the connection itself stays usable, so the
    // code is "database" and not "unavailable".
    ASSERT_TRUE((*conn)->exec("ALTER TABLE sources RENAME TO sources_gone"));
  }
  auto listed = f("list_sources");
  EXPECT_NE(listed.error().find("no such table"), std::string::npos) << listed.error();
  EXPECT_EQ(listed.code, "database");
}

TEST(Dispatch, EveryCreditLineNamesItsDataAndLicenceButNoAddress) {
  AppFixture f;
  auto lines = f("attributions").value;
  const std::vector<std::pair<std::string, std::string>> expected{
      {"cities15000", "CC BY 4.0"}, {"OpenStreetMap", "ODbL 1.0"}, {"Natural Earth", "public domain"},
      {"Nunito", "SIL Open Font License 1.1"}};
  // Lines and expectations are paired by position, so the order of the credits is fixed as well as
  // their content.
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

// The connection looks unused but must stay: the exception has to pass through while it is held,
// since that is what poisons the database.
CommandResult fails_holding_the_database(Call& call) {
  auto conn = lock_db(call.state);
  throw std::runtime_error("a bug inside a command");
}

TEST(Dispatch, ACommandThatFailsInsideAnswersAnErrorAndPoisonsTheDatabase) {
  AppFixture f;
  // Built by hand and absent from the table, so it is handed to lib::serve directly instead of
  // being found by name.
  CommandEntry broken{"broken_command", Mode::sync, fails_holding_the_database};
  // The slot is shared with the Answer inside the request, which lets the test wait on it for the
  // reply after serving.
  auto slot = std::make_shared<shell::AnswerSlot>();
  shell::Request req{"broken_command", Json::object(), shell::Answer(slot, "broken_command")};
  lib::serve(f.host, *f.state, broken, req);
  auto reply = slot->wait();
  EXPECT_NE(reply.status, 200);
  // The exception's own text is not in the answer; the caller gets a general sentence that points
  // to the log.
  EXPECT_EQ(Json::parse(reply.body), Json("command broken_command failed inside; see the log"));
  EXPECT_EQ(reply.code, "internal");
  // Every later command that needs the database answers the restart text; others still work.
  auto refused = f("list_sources");
  EXPECT_EQ(refused.error(), "The database is unavailable after an error. Restart Lumbra.");
  EXPECT_EQ(refused.code, "unavailable");
  // The credits need no database, so they still answer while list_sources is refused.
  EXPECT_TRUE(f("attributions").ok());
}

}  // namespace
}  // namespace lu::app
