/*
 * Runs the AI folder names commands by name against a fake host, a fresh job database in a
 * temporary folder and a small shell script that plays the command line tool. A test first fills
 * settings and tables directly in the database, then calls a command and checks its answer, the
 * events the host collected and the job's slot. The run goes on after its command has answered, so
 * a test has to wait for the run's end before it reads the final event. The host notes whether the
 * slot was filled at that event, which ties the order of the two together.
 */
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "core/organize/organize_plan.hpp"
#include "core/store/settings.hpp"
#include "src/commands/ai_names.hpp"
#include "support/fake_tool.hpp"
#include "support/naming_job.hpp"

namespace lu::test {
namespace {

namespace fs = std::filesystem;

// Records, at each final event of the AI names job, whether its slot was still filled.
class SlotWatchingHost : public FakeHost {
 public:
  // The slot is sampled before the event is passed on, so whoever sees a final event in the host's
  // list finds its sample already recorded.
  void emit(std::string_view event, const Json& payload) override {
    if (event == "ai-names-done" || event == "ai-names-error") {
      if (auto state = states().get<app::AppState>()) filled_at_end.push_back(app::is_running(*state, app::JobKind::ai_names));
    }
    FakeHost::emit(event, payload);
  }
  std::vector<bool> filled_at_end;
};

// Members are destroyed in reverse order, so the temporary folder, declared first, outlives the
// state and the host that work inside it.
struct AiFixture {
  TempDir dir;
  SlotWatchingHost host;
  std::shared_ptr<app::AppState> state;
  fs::path rec = dir / "rec";
  fs::path tool = dir / "bin" / "claude";

  // Each value() throws when its step fails, so a broken setup ends the test here. The job is
  // created while the connection is still at hand, before it moves into the state.
  AiFixture() {
    auto roots = guard::writable_root(dir / "data").value();
    auto db_path = roots.roots.front() / "lumbra.db";
    auto conn = db::open_job_db(roots, db_path).value();
    auto job = db::create_job(conn).value();
    auto thumbs = guard::writable_root_from_str(roots.roots.front() / "thumbs").value();
    state = std::make_shared<app::AppState>(roots, db_path, thumbs, std::move(conn), job);
    host.states().manage(state);
  }
  ~AiFixture() {
    // A run still going reports through the host: let it end first.
    app::raise_stop(state->slot(app::JobKind::ai_names));
    // The destructor's body runs before any member goes, so the state and host are still whole
    // while the run winds down.
    wait_until([this] { return !app::is_running(*state, app::JobKind::ai_names); });
  }
  Answered operator()(const std::string& name, Json args = Json::object()) { return call(host, name, std::move(args)); }

  // The database handle lives until the helper returns, so it is not held when the next command
  // runs. A failed ASSERT leaves only this helper, not the calling test.
  void set(const std::string& key, const std::string& value) {
    auto db = app::lock_db(*state);
    ASSERT_TRUE(db);
    ASSERT_TRUE(settings::set(**db, state->job_id, key, value));
  }
  // The text runs as it stands with nothing bound, so callers put the quotes around string values
  // themselves.
  void sql(const std::string& text) {
    auto db = app::lock_db(*state);
    ASSERT_TRUE(db);
    ASSERT_TRUE((**db).exec(text.c_str()));
  }
  std::vector<Json> events_named(const std::string& name) {
    std::vector<Json> out;
    for (const auto& [n, payload] : host.events()) {
      if (n == name) out.push_back(payload);
    }
    return out;
  }
  bool ended() { return !events_named("ai-names-done").empty() || !events_named("ai-names-error").empty(); }
  // The final event is sent while the slot is still filled, so the event alone would be too early
  // for a check that nothing runs any more. Events are never cleared here, so this waits properly
  // for one run per fixture.
  void wait_for_end() {
    ASSERT_TRUE(wait_until([this] { return ended() && !app::is_running(*state, app::JobKind::ai_names); }));
  }
};

TEST(AiNamesCommands, RunRefusesWhileOffOrWithoutTheTool) {
  struct Case {
    std::optional<std::string> enabled;
    std::optional<std::string> cli_path;  // "TOOL" for the fake tool, "NOEXEC" for a plain file
    std::string text;
    std::string code;
  };
  // Only "1" turns the names on: "true" and "yes" count as off even with a working tool. The
  // switch is checked before the tool, since the first case has neither and answers ai_disabled. "
  // TOOL" becomes a space followed by the real path, which shows that the stored path is not
  // trimmed.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "ai_disabled: AI folder names are turned off", "ai_disabled"},
      {"true", "TOOL", "ai_disabled: AI folder names are turned off", "ai_disabled"},
      {"yes", "TOOL", "ai_disabled: AI folder names are turned off", "ai_disabled"},
      {"1", "NOEXEC", "cli_missing: the claude command line tool was not found", "cli_missing"},
      {"1", " TOOL", "cli_missing: the claude command line tool was not found", "cli_missing"},
  };
  // A fixture for each case keeps the settings of one from reaching the next.
  for (const Case& c : cases) {
    AiFixture f;
    write_tool(f.tool, "exit 0\n");
    write_file(f.dir / "plain" / "claude", "text");
    if (c.enabled) f.set("ai_names.enabled", *c.enabled);
    if (c.cli_path) {
      std::string p = *c.cli_path;
      if (p.ends_with("TOOL")) p = p.substr(0, p.size() - 4) + f.tool.string();
      if (p == "NOEXEC") p = (f.dir / "plain" / "claude").string();
      f.set("ai_names.cli_path", p);
    }
    auto r = f("ai_names_run");
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(r.code, c.code);
  }
}

TEST(AiNamesCommands, RunOverAnEmptyPlanReportsOnceAndEndsWithZeroCounts) {
  AiFixture f;
  write_tool(f.tool, "exit 0\n");
  f.set("ai_names.enabled", "1");
  f.set("ai_names.cli_path", f.tool.string());
  auto r = f("ai_names_run");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value.is_null());
  f.wait_for_end();
  // Comparing the whole list also proves that progress was reported exactly once.
  EXPECT_EQ(f.events_named("ai-names-progress"), (std::vector<Json>{Json::parse(R"({"done":0,"total":0,"current":""})")}));
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(f.events_named("ai-names-done").at(0).dump(),
            R"({"total":0,"suggested":0,"cached":0,"skipped":0,"failed":0,"errors":[],"stopped":null})");
  EXPECT_EQ(f.host.filled_at_end, std::vector<bool>{true});
  EXPECT_FALSE(f("ai_names_cancel").value.get<bool>());
}

TEST(AiNamesCommands, ASecondRunIsRefusedAndCancelStopsTheToolAndEndsTheRun) {
  AiFixture f;
  f.set("ai_names.enabled", "1");
  f.set("ai_names.cli_path", f.tool.string());
  // The script records its call and then sleeps for 300 seconds, which keeps the slot filled while
  // the second run and the cancel are tried.
  write_tool(f.tool, recording(f.rec) + "sleep 300\n");
  // One event with one photo, as the organize plan and the scan would leave them.
  const std::string photo = (f.dir / "photos" / "a.jpg").string();
  write_file(photo, encode_jpeg(uniform_rgb(64, 48, 200, 100, 50)));
  f.sql("INSERT INTO sources(id, job_id, kind, path) VALUES (5, " + std::to_string(f.state->job_id) + ", 'folder', '" +
        (f.dir / "photos").string() + "')");
  // The size is the real file's, while the hash is just 64 letters "a".
  f.sql("INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, blake3, kind, ext) VALUES (9, " +
        std::to_string(f.state->job_id) + ", 5, 'a.jpg', " + std::to_string(fs::file_size(photo)) + ", 0, '" +
        std::string(64, 'a') + "', 'photo', 'jpg')");
  f.sql("INSERT INTO organize_events(id, job_id, key, name, start_date, end_date, files, assets, samples, source) "
        "VALUES (3, " + std::to_string(f.state->job_id) + ", 'c:9', 'x', '2020-01-01 00:00:00', '2020-01-01 00:00:00', 1, 1, '[]', 'cluster')");
  // Ties photo 9 to event 3, which gives the run its single event and the total of 1 checked
  // below.
  f.sql("INSERT INTO organize_files(file_id, job_id, dest, event_id, kind) VALUES (9, " + std::to_string(f.state->job_id) +
        ", 'x', 3, 'event')");

  ASSERT_TRUE(f("ai_names_run").ok());
  // Without this wait the cancel could come before the tool has started, and the test would not
  // show that a running tool is stopped.
  ASSERT_TRUE(wait_until([&] { return calls(f.rec) == 1 && fs::exists(f.rec / "stdin"); }));
  auto second = f("ai_names_run");
  EXPECT_EQ(second.error(), "ai_running: AI folder names are already running");
  EXPECT_EQ(second.code, "ai_running");
  EXPECT_TRUE(f("ai_names_cancel").value.get<bool>());
  f.wait_for_end();
  // A cancelled run ends with the done event and gives its reason in "stopped"; it does not send
  // the error event.
  const Json done = f.events_named("ai-names-done").at(0);
  EXPECT_EQ(done["stopped"].dump(), R"({"code":"cancelled","message":"cancelled"})");
  EXPECT_EQ(done["total"], 1);
  EXPECT_EQ(f.host.filled_at_end, std::vector<bool>{true});
  EXPECT_FALSE(f("ai_names_cancel").value.get<bool>());
}

TEST(AiNamesCommands, AWholeRunFailureBecomesTheErrorEvent) {
  AiFixture f;
  write_tool(f.tool, "exit 0\n");
  f.set("ai_names.enabled", "1");
  f.set("ai_names.cli_path", f.tool.string());
  // The command still answers ok, because the table is first needed inside the run, so the failure
  // can only arrive as an event.
  f.sql("DROP TABLE organize_events");
  ASSERT_TRUE(f("ai_names_run").ok());
  f.wait_for_end();
  EXPECT_EQ(f.events_named("ai-names-error").at(0).dump(),
            R"({"code":"error","message":"no such table: organize_events"})");
  EXPECT_TRUE(f.events_named("ai-names-progress").empty());
  EXPECT_EQ(f.host.filled_at_end, std::vector<bool>{true});

  // The code is the text before the first colon, unless there is no colon or that text holds a
  // space, which give "error". So "no such table: organize_events" above has the code "error",
  // while ": leading" gives an empty one.
  const std::pair<std::string, std::string> codes[] = {{"ai_disabled: AI folder names are turned off", "ai_disabled"},
                                                       {"no colon here", "error"},
                                                       {": leading", ""},
                                                       {"two words: text", "error"},
                                                       {"code:x", "code"}};
  for (const auto& [message, code] : codes) EXPECT_EQ(app::commands::run_error_code(message), code) << message;
}

TEST(AiNamesCommands, StatusAndSwitch) {
  AiFixture f;
  f.set("ai_names.cli_path", (f.dir / "nothing").string());
  auto off = f("ai_names_status");
  ASSERT_TRUE(off.ok()) << off.error();
  // A path that leads to no tool is answered as null, not echoed back.
  EXPECT_EQ(off.value.dump(), R"({"enabled":false,"cli_found":false,"cli_path":null,"version":null})");

  // The script succeeds only for --version; the status keeps "2.0.14" from the line it prints.
  write_tool(f.tool, "[ \"$1\" = --version ] && echo '2.0.14 (Claude Code)'\n");
  f.set("ai_names.cli_path", f.tool.string());
  auto on = f("ai_names_set_enabled", Json{{"enabled", true}});
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_EQ(on.value["enabled"], true);
  EXPECT_EQ(on.value["cli_found"], true);
  EXPECT_EQ(on.value["cli_path"], f.tool.string());
  EXPECT_EQ(on.value["version"], "2.0.14");
  auto again_off = f("ai_names_set_enabled", Json{{"enabled", false}});
  EXPECT_EQ(again_off.value["enabled"], false);
  // Written past the command, "true" reads as off here too, in line with the run's own check.
  f.set("ai_names.enabled", "true");
  EXPECT_EQ(f("ai_names_status").value["enabled"], false);
}

TEST(AiNamesCommands, SuggestionsAndDecisions) {
  AiFixture f;
  const std::string job = std::to_string(f.state->job_id);
  // Three kept photos in Lisbon: the plan makes them one place event, "c:1".
  f.sql("INSERT INTO sources(id, job_id, kind, path) VALUES (1, " + job + ", 'folder', '/p/Disk')");
  // The photos share one position and are a minute apart, from 10:31 to 10:33, so the event starts
  // at 10:31:00.
  for (int i = 1; i <= 3; ++i) {
    const std::string id = std::to_string(i);
    f.sql("INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, best_date, gps_lat, gps_lon) "
          "VALUES (" + id + ", " + job + ", 1, 'l" + id + ".jpg', 1, 0, 'photo', 'jpg', '2019-07-14 10:3" + id +
          ":00', 38.72, -9.14)");
    f.sql("INSERT INTO ledger(job_id, file_id, outcome) VALUES (" + job + ", " + id + ", 'kept')");
  }
  {
    // As the scan's job refreshes after its writes.
    auto db = app::lock_db(*f.state);
    // Has to follow the inserts and come before the plan is asked for; the block gives the lock
    // back before that command.
    ASSERT_TRUE(organize::refresh_derived(**db, f.state->job_id));
  }
  auto plan = f("organize_plan");
  ASSERT_TRUE(plan.ok()) << plan.error();
  ASSERT_EQ(plan.value["events"][0]["key"], "c:1");
  ASSERT_EQ(plan.value["events"][0]["place"], "Lisbon, PT");
  // The suggestion is written directly, so no tool runs in this test. Its key must be the plan's
  // "c:1", which the checks above make sure of.
  f.sql("INSERT INTO ai_name_suggestions(job_id, key, what, name, folder, sheet_hash, status, created_at) VALUES (" + job +
        ", 'c:1', 'Beach day', 'Beach day Lisbon', '2019/2019-07-14 Beach day Lisbon', 'h', 'pending', 1)");
  auto listed = f("ai_names_suggestions");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed.value.dump(),
            R"([{"event_key":"c:1","what":"Beach day","name":"Beach day Lisbon","folder":"2019/2019-07-14 Beach day Lisbon","status":"pending","final_name":null,"start":"2019-07-14 10:31:00","place":"Lisbon, PT"}])");

  // An accepted name is the plan's at once.
  auto accepted = f("ai_names_decide", Json{{"eventKey", "c:1"}, {"action", "accept"}});
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_EQ(accepted.value[0]["status"], "accepted");
  EXPECT_EQ(accepted.value[0]["final_name"], "Beach day Lisbon");
  EXPECT_EQ(f("organize_plan").value["events"][0]["folder"], "2019/2019-07-14 Beach day Lisbon");

  // A decision can be changed after an accept. " Sea " is trimmed, and the folder keeps its year
  // and date but takes the new name alone, without the place.
  auto edited = f("ai_names_decide", Json{{"eventKey", "c:1"}, {"action", "edit"}, {"name", " Sea "}});
  EXPECT_EQ(edited.value[0]["final_name"], "Sea");
  EXPECT_EQ(f("organize_plan").value["events"][0]["folder"], "2019/2019-07-14 Sea");

  auto bad = f("ai_names_decide", Json{{"eventKey", "c:1"}, {"action", "maybe"}});
  EXPECT_EQ(bad.code, "invalid_args");
  auto unknown = f("ai_names_decide", Json{{"eventKey", "c:7"}, {"action", "reject"}});
  EXPECT_EQ(unknown.error(), "no suggestion for event c:7");
  // Puts the job in the state of a copy under way. This comes last because decisions are refused
  // from here on: the same accept that worked earlier now fails.
  f.sql("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) VALUES (" + job +
        ", '/l', 'running', 'copy', 0, 0)");
  f.sql("UPDATE jobs SET build_started=1 WHERE id=" + job);
  auto late = f("ai_names_decide", Json{{"eventKey", "c:1"}, {"action", "accept"}});
  EXPECT_EQ(late.error(), "apply_started: events can only be renamed before the copy starts");
  EXPECT_EQ(late.code, "apply_started");
}

}  // namespace
}  // namespace lu::test
