// Start-up: folders, database, current job, thumbnail cache and the start-up log line.
#include "core/store/db_schema.hpp"
#include "src/commands/setup.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app_fixture.hpp"
#include "core/analysis/analysis_state.hpp"
#include "core/store/db_schema.hpp"
#include "core/store/diagnostics_log.hpp"
#include "core/store/marker.hpp"
#include "core/store/db_jobs_newest.hpp"
#include "core/store/settings.hpp"
#include "src/thumbs_server.hpp"

namespace lu::app {
namespace {

namespace fs = std::filesystem;
using test::FakeHost;
using test::TempDir;

// Points HOME at a fresh folder and clears the XDG variables for one test.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
    setenv("HOME", dir_.path().c_str(), 1);
    diagnostics::testing::reset_sink();
  }
  void TearDown() override {
    diagnostics::testing::reset_sink();
    for (auto& [k, v] : saved_) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
  }
  fs::path data() const { return dir_ / ".local/share/lumbra"; }
  fs::path logs() const { return dir_ / ".local/state/lumbra/logs"; }

  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Setup, FirstLaunchMakesFoldersDatabaseJobAndLogLine) {
  FakeHost host;
  ASSERT_TRUE(commands::setup(host).has_value());
  auto state = host.states().get<AppState>();
  ASSERT_TRUE(state);
  EXPECT_TRUE(fs::is_directory(data()));
  EXPECT_TRUE(fs::is_directory(data() / "thumbs"));
  EXPECT_EQ(state->db_path, fs::canonical(data()) / "lumbra.db");
  EXPECT_EQ(state->thumb_roots.roots.front(), fs::canonical(data() / "thumbs"));
  {
    auto conn = lock_db(*state);
    ASSERT_TRUE(conn);
    EXPECT_EQ((*conn)->prepare("PRAGMA user_version")->query_int().value(), db::kSchemaVersion);
    EXPECT_EQ((*conn)->prepare("SELECT name FROM jobs WHERE id=?1")->bind(1, state->job_id).query_text().value(),
              "library");
  }
  std::string log = test::read_file(logs() / "lumbra.log");
  std::string line = ::lu::diag::startup_line(LU_VERSION, ::lu::diag::system_version());
  EXPECT_NE(log.find(" INFO  " + line), std::string::npos) << log;
  EXPECT_EQ(line.rfind("Lumbra 0.9.1 started on linux ", 0), 0u) << line;
  EXPECT_NE(line.find("(x86_64)"), std::string::npos);
  EXPECT_FALSE(is_running(*state, JobKind::analysis));  // nothing to resume on a fresh account

  // The thumbnail route's workers run over the new database: an unknown file is 404.
  ASSERT_TRUE(state->thumb_queue);
  auto slot = std::make_shared<shell::SchemeResponder::Slot>();
  thumbs_server::handle_request(host, {"12345", {}, ""}, shell::SchemeResponder(slot));
  std::unique_lock lock(slot->mu.native());
  ASSERT_TRUE(slot->cv.wait_for(lock, std::chrono::seconds(30), [&] { return slot->response.has_value(); }));
  EXPECT_EQ(slot->response->status, 404);
}

TEST_F(Setup, NewestJobIsCurrent) {
  {
    auto roots = guard::writable_root(data()).value();
    auto conn = db::open_job_db(roots, roots.roots.front() / "lumbra.db").value();
    ASSERT_TRUE(conn.exec("INSERT INTO jobs(id, name, created_at) VALUES (1, 'library', 0), (3, 'library', 0)"));
  }
  FakeHost host;
  ASSERT_TRUE(commands::setup(host).has_value());
  EXPECT_EQ(host.states().get<AppState>()->job_id, 3);
}

TEST_F(Setup, EverySourceThatStillExistsIsProtectedAgain) {
  fs::create_directories(dir_ / "Photos");
  {
    auto roots = guard::writable_root(data()).value();
    auto conn = db::open_job_db(roots, roots.roots.front() / "lumbra.db").value();
    auto job = db::create_job(conn).value();
    auto st = conn.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', ?2)").value();
    ASSERT_TRUE(st.bind_all(job, (dir_ / "Gone").string()).run());
    ASSERT_TRUE(st.bind_all(job, (dir_ / "Photos").string()).run());
  }
  FakeHost host;
  ASSERT_TRUE(commands::setup(host).has_value());
  EXPECT_TRUE(fs::exists(marker::protected_root_file(fs::canonical(data()), dir_ / "Photos")));
}

// Empty pairs of side files that earlier scans left behind go at start-up; a pair that
// holds anything stays.
TEST_F(Setup, EmptySideFilePairsAreRemovedAtStart) {
  fs::create_directories(data() / "side");
  test::write_file(data() / "side/side-1-0.pack.lu-scratch", "");
  test::write_file(data() / "side/side-1-0.idx.lu-scratch", "");
  test::write_file(data() / "side/side-1-1.pack.lu-scratch", "x");
  test::write_file(data() / "side/side-1-1.idx.lu-scratch", std::string(64, 'a') + " 0 1\n");
  FakeHost host;
  ASSERT_TRUE(commands::setup(host).has_value());
  EXPECT_FALSE(fs::exists(data() / "side/side-1-0.pack.lu-scratch"));
  EXPECT_FALSE(fs::exists(data() / "side/side-1-0.idx.lu-scratch"));
  EXPECT_TRUE(fs::exists(data() / "side/side-1-1.pack.lu-scratch"));
  EXPECT_TRUE(fs::exists(data() / "side/side-1-1.idx.lu-scratch"));
}

// A database that holds no sources beside earlier work in the data folder (a lost or
// replaced database) is said in the log and to the page (app_prefs' earlier_work); a
// fresh start, and a start whose database knows its sources, say nothing.
TEST_F(Setup, EarlierWorkBesideAnEmptyDatabaseIsSaidInTheLogAndToThePage) {
  const std::string said = "holds earlier work (kept source bytes, thumbnails): starting as a new job.";
  const auto earlier_work = [](FakeHost& host) { return test::call(host, "app_prefs").value.at("earlier_work"); };
  {
    FakeHost host;
    ASSERT_TRUE(commands::setup(host).has_value());
    EXPECT_EQ(test::read_file(logs() / "lumbra.log").find(said), std::string::npos);
    EXPECT_EQ(earlier_work(host), false);
  }
  test::write_file(data() / "side/side-1-0.pack.lu-scratch", "x");
  test::write_file(data() / "side/side-1-0.idx.lu-scratch", std::string(64, 'a') + " 0 1\n");
  test::write_file(data() / "thumbs/3f/1-3fa94c01d2e8b7a6-320.jpg", "jpeg");
  fs::remove(data() / "lumbra.db");
  fs::remove(data() / "lumbra.db-wal");
  fs::remove(data() / "lumbra.db-shm");
  diagnostics::testing::reset_sink();
  FakeHost host;
  ASSERT_TRUE(commands::setup(host).has_value());
  std::string log = test::read_file(logs() / "lumbra.log");
  EXPECT_NE(log.find(" WARN  The database holds no sources, but the data folder holds earlier work"), std::string::npos) << log;
  EXPECT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(earlier_work(host), true);

  // Once the new database knows a source, the next start is an ordinary one.
  fs::create_directories(dir_ / "Photos");
  ASSERT_TRUE(test::call(host, "add_source", Json{{"path", (dir_ / "Photos").string()}}).ok());
  FakeHost again;
  ASSERT_TRUE(commands::setup(again).has_value());
  EXPECT_EQ(earlier_work(again), false);
}

// What a launch finds of the analysis's last run: its state in the analysis's table, or
// in a database from before that table, the job's setting "analysis_state", which the
// schema step moves (only its exact words meant anything).
TEST_F(Setup, AnAnalysisLeftRunningStartsAgainAndOnlyThat) {
  using State = std::optional<analysis::JobState>;
  struct Case {
    const char* what;
    State state;                          // left in the table
    std::optional<const char*> setting;   // left in a database of the version before it
    bool runs;
    State left;                           // after the launch
  };
  constexpr auto kRunning = analysis::JobState::running;
  constexpr auto kCancelled = analysis::JobState::cancelled;
  for (const Case& c : std::vector<Case>{
           {"running", kRunning, std::nullopt, true, std::nullopt},
           {"cancelled", kCancelled, std::nullopt, false, kCancelled},
           {"none", std::nullopt, std::nullopt, false, std::nullopt},
           {"old running", std::nullopt, "running", true, std::nullopt},
           {"old cancelled", std::nullopt, "cancelled", false, kCancelled},
           {"old Running", std::nullopt, "Running", false, std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    const fs::path home = dir_ / c.what;
    setenv("HOME", home.c_str(), 1);
    const fs::path data = home / ".local/share/lumbra";
    auto roots = guard::writable_root(data).value();
    if (c.setting) {
      auto conn = db::Connection::open((data / "lumbra.db").native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
      ASSERT_TRUE(db::run_base_batch(conn));
      ASSERT_TRUE(db::migrate(conn, 21));  // the last version that kept the state as a setting
      ASSERT_TRUE(conn.exec("INSERT INTO jobs(id, name, created_at) VALUES (1, 'library', 0)"));
      ASSERT_TRUE(settings::set(conn, 1, "analysis_state", *c.setting));
    } else {
      auto conn = db::open_job_db(roots, data / "lumbra.db").value();
      std::int64_t id = db::create_job(conn).value();
      if (c.state) {
        ASSERT_TRUE(analysis::set_job_state(conn, id, *c.state));
      }
    }
    FakeHost host;
    ASSERT_TRUE(commands::setup(host).has_value());
    // The slot is filled before setup answers; the job empties it before its last event.
    while (is_running(*host.states().get<AppState>(), JobKind::analysis)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    test::wait_for_analysis_end(host);
    bool ran = false;
    for (const auto& [name, payload] : host.events()) ran = ran || name == "analysis-done";
    EXPECT_EQ(ran, c.runs);
    auto state = host.states().get<AppState>();
    auto conn = lock_db(*state);
    EXPECT_EQ(analysis::job_state(**conn, state->job_id).value(), c.left);  // a run saved and cleared it
    EXPECT_FALSE(settings::get(**conn, state->job_id, "analysis_state").value().has_value());
  }
}

TEST_F(Setup, XdgFoldersWinOverHomeWhenAbsolute) {
  setenv("XDG_DATA_HOME", (dir_ / "xdg-data").c_str(), 1);
  setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored
  EXPECT_EQ(commands::data_folder().value(), dir_ / "xdg-data/lumbra");
  EXPECT_EQ(commands::log_folder().value(), dir_ / ".local/state/lumbra/logs");
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  EXPECT_FALSE(commands::data_folder().has_value());
}

TEST_F(Setup, UnwritableLogFolderStartsWithoutALog) {
  // A file where the state folder would be: the log cannot be opened.
  test::write_file(dir_ / ".local/state", "not a folder");
  FakeHost host;
  ASSERT_TRUE(commands::setup(host).has_value());
  EXPECT_FALSE(diagnostics::sink_is_set());
  EXPECT_TRUE(host.states().get<AppState>());
}

// A second instance on the same data folder stops before it opens the database; the
// instance that holds the folder can set up again.
TEST_F(Setup, SecondInstanceOnTheDataFolderStopsBeforeTheDatabase) {
  fs::create_directories(data());
  int other = ::open((data() / "lumbra.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);  // another instance holds the folder
  FakeHost host;
  auto result = commands::setup(host);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Lumbra is already running with the data folder " + fs::canonical(data()).string() + ".");
  EXPECT_FALSE(fs::exists(data() / "lumbra.db"));
  EXPECT_FALSE(host.states().get<AppState>());
  ::close(other);  // that instance ended
  ASSERT_TRUE(commands::setup(host).has_value());
  FakeHost again;
  EXPECT_TRUE(commands::setup(again).has_value());
}

TEST_F(Setup, UnwritableDataFolderFailsWithTheGuardsMessage) {
  test::write_file(dir_ / ".local/share", "not a folder");
  FakeHost host;
  auto result = commands::setup(host);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  EXPECT_FALSE(host.states().get<AppState>());
}

// A refusal to start is no crash: one plain sentence that says what to do on standard
// error, exit code 1, the failing step in the log at ERROR, and no panic anywhere.
TEST_F(Setup, StartUpRefusalsSayWhatToDoAndExitWithOne) {
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* says;
  } cases[] = {
      {"a data folder that is a file", [&] { test::write_file(dir_ / ".local/share", "not a folder"); },
       "Check that its data folder"},
      {"a corrupt database", [&] { test::write_file(data() / "lumbra.db", std::string(8192, 'x')); },
       "Move lumbra.db"},
      {"a database that is a folder", [&] { fs::create_directories(data() / "lumbra.db"); }, "Move lumbra.db"},
      {"a database that is a link", [&] {
         fs::create_directories(data());
         fs::create_symlink(dir_ / "elsewhere.db", data() / "lumbra.db");
       }, "Move lumbra.db"},
      {"a second instance", [&] {
         fs::create_directories(data());
         int other = ::open((data() / "lumbra.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);  // kept open: the other instance runs on
       }, "Close the other Lumbra window first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / ".local");
    fs::remove_all(dir_ / "elsewhere.db");
    c.make();
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(err[1], 2);
      char arg0[] = "lumbra", arg1[] = "--headless";
      char* argv[] = {arg0, arg1, nullptr};
      ::_exit(::lu::app::run(2, argv, {}));
    }
    ::close(err[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) said.append(buf, std::size_t(n));
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_NE(said.find("then start Lumbra again."), std::string::npos) << said;
    EXPECT_EQ(said.find("panicked"), std::string::npos) << said;
    std::string log = fs::exists(logs() / "lumbra.log") ? test::read_file(logs() / "lumbra.log") : "";
    EXPECT_EQ(log.find("PANIC"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR Failed to setup app: "), std::string::npos) << log;
  }
}

// The program run in a child process with --headless, its first line of output read.
struct Child {
  pid_t pid = -1;
  std::string url;  // the page's address, token included
};

Child start_child() {
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    char arg0[] = "lumbra", arg1[] = "--headless";
    char* argv[] = {arg0, arg1, nullptr};
    ::_exit(::lu::app::run(2, argv, {}));
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  auto at = line.find("http://");
  return {pid, at == std::string::npos ? "" : line.substr(at)};
}

// A clean stop (SIGTERM) leaves the job in the database file: with its write-ahead log
// removed, a read-only open still finds what the run wrote.
TEST_F(Setup, ACleanStopLeavesTheJobInTheDatabaseFile) {
  fs::create_directories(dir_ / "Photos");
  Child child = start_child();
  ASSERT_GT(child.pid, 0);
  ASSERT_FALSE(child.url.empty());
  const std::string token = child.url.substr(child.url.find("token=") + 6);
  const std::string host_port = child.url.substr(7, child.url.find('/', 7) - 7);
  httplib::Client c(host_port);
  c.set_read_timeout(30);
  c.set_default_headers({{"X-Lumbra-Token", token}});
  auto added = c.Post("/ipc/add_source", Json{{"path", (dir_ / "Photos").string()}}.dump(), "application/json");
  ASSERT_TRUE(added);
  ASSERT_EQ(added->status, 200) << added->body;
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::remove(data() / "lumbra.db-wal");
  fs::remove(data() / "lumbra.db-shm");
  auto conn = sqlite::Connection::open((data() / "lumbra.db").string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn) << conn.error().text;
  auto st = conn->prepare("SELECT path FROM sources");
  ASSERT_TRUE(st) << st.error().text;  // without the checkpoint the file holds no tables at all
  auto paths = st->query_text();
  ASSERT_TRUE(paths) << paths.error().text;
  EXPECT_EQ(*paths, std::optional<std::string>((dir_ / "Photos").string()));
}

}  // namespace
}  // namespace lu::app
