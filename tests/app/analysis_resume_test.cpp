// An analysis killed during its verdicts resumes at the next launch from the clusters it
// had stored, and ends with the groups and ledger of a run that was never interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "app/app_fixture.hpp"
#include "core/analysis/analysis_run.hpp"
#include "core/analysis/analysis_state.hpp"
#include "src/commands/analysis.hpp"
#include "src/commands/setup.hpp"
#include "support/images.hpp"

namespace lu::app {
namespace {

namespace fs = std::filesystem;
using test::FakeHost;
using test::Json;

// Clusters enough that the resume store is flushed (every 256 outcomes) before the kill.
constexpr int kPairs = 300;
// Lies between the first flush at 256 and the 300 pairs: the kill then finds one batch of 256
// stored, up to 24 later outcomes not yet flushed, and clusters still waiting to be judged. Below
// 256 there would be nothing to resume.
constexpr std::uint64_t kKillAfter = 280;

// The seed fixes the picture and the quality only its encoding, so one seed at two qualities gives
// different bytes that show the same scene. Such a pair has to be compared by its pixels and makes
// one candidate cluster.
std::string scene(std::uint32_t seed, int quality) {
  return test::encode_jpeg(test::smooth_rgb(96, 72, seed), {.quality = quality});
}

class AnalysisResume : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each value is copied before the setenv calls below, because the pointer getenv returns may
    // not outlive them. An unset variable is kept as nullopt, so that TearDown removes it instead
    // of leaving it set to an empty string.
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }
  void TearDown() override {
    for (auto& [k, v] : saved_) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
  }
  test::TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Reads the host's events from the first one at every turn, so it answers the earliest end it
// finds and each run needs a FakeHost of its own. Gives up after 60000 waits of 10 ms, about ten
// minutes.
Json wait_for_done(FakeHost& host) {
  for (int i = 0; i < 60000; ++i) {
    for (const auto& [name, payload] : host.events()) {
      if (test::is_analysis_end(name)) {
        test::wait_for_analysis_end(host);
        return Json{{"event", name}, {"payload", payload}};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the analysis never ended");
}

// Every saved group as (class, keeper, members with their verdicts), and every ledger row.
std::pair<std::set<std::string>, std::map<std::int64_t, std::string>> results(FakeHost& host) {
  std::set<std::string> groups;
  for (const char* cls : {"duplicate", "same_photo", "resaved", "smaller_copy", "burst", "lookalike", "screenshot"}) {
    // A page shorter than 500 is the last. A class of exactly 500 groups costs one more call,
    // which answers an empty page and ends the loop.
    for (std::uint64_t offset = 0;; offset += 500) {
      Json page = test::call(host, "analysis_groups", Json{{"class", cls}, {"offset", offset}, {"limit", 500}}).value;
      for (const Json& g : page) {
        // The group's own id is left out, so two runs are compared by what their groups hold. The
        // order of the members does count.
        std::string text = std::string(cls) + " " + g["keeper_file_id"].dump() + ":";
        for (const Json& m : g["members"]) text += " " + m["file_id"].dump() + "/" + m["verdict"].dump();
        groups.insert(text);
      }
      if (page.size() < 500) break;
    }
  }
  std::map<std::int64_t, std::string> ledger;
  auto state = host.states().get<AppState>();
  auto db = lock_db(*state);
  // In SQL, joining with a null gives null for the whole text, so coalesce keeps the row of a file
  // without a target readable.
  auto st = (*db)->prepare("SELECT file_id, outcome || ' ' || reason || ' ' || coalesce(target_file_id, '') FROM ledger")
                .value();
  while (st.step().value()) ledger[*st.int64(0)] = *st.text(1);
  return {groups, ledger};
}

// Runs the analysis in a forked child that reports every progress on a pipe and stops
// for good once `kKillAfter` clusters were judged; the parent then kills it.
void kill_during_verdicts(const AppState& state) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The child opens its own connection, since an SQLite connection must not be carried across a
    // fork. Its exits use _exit, which skips the destructors and exit handlers copied from the
    // parent, among them the one that would remove the shared temporary folder.
    auto conn = db::open_job_db(state.data_roots, state.db_path);
    if (!conn || !analysis::set_job_state(*conn, state.job_id, analysis::JobState::running)) ::_exit(3);
    std::atomic<bool> stop{false};
    auto progress = [&](std::string_view phase, std::uint64_t done, std::uint64_t) {
      std::string line = std::string(phase) + " " + std::to_string(done) + "\n";
      (void)!::write(fds[1], line.data(), line.size());
      // pause returns after a handled signal, hence the loop. Staying inside the callback keeps
      // the reporting thread from going on to the save.
      if (phase == "verdicts" && done >= kKillAfter) for (;;) ::pause();
    };
    analysis::JobContext ctx{state.data_roots, state.db_path, state.job_id};
    (void)analysis::run_analysis(*conn, state.job_id, analysis::job_params(ctx), progress, stop);
    ::_exit(4);  // the run ended before it could be killed
  }
  ::close(fds[1]);
  // The parent has closed its own write end, so fgets meets the end of the pipe if the child dies
  // early, instead of blocking forever.
  FILE* from_child = ::fdopen(fds[0], "r");
  char line[128];
  bool reached = false;
  while (!reached && std::fgets(line, sizeof line, from_child)) {
    unsigned long long done = 0;
    reached = std::sscanf(line, "verdicts %llu", &done) == 1 && done >= kKillAfter;
  }
  ::kill(pid, SIGKILL);
  std::fclose(from_child);
  int status = 0;
  // Reaping the child makes sure that it is gone, with its database locks, before the next launch
  // opens the same files.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(reached);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child exited with " << WEXITSTATUS(status);
}

TEST_F(AnalysisResume, AKilledAnalysisResumesAtLaunchWithTheSameGroups) {
  fs::path photos = dir_ / "Photos";
  for (int i = 0; i < kPairs; ++i) {
    test::write_file(photos / ("a" + std::to_string(i) + ".jpg"), scene(i, 95));
    test::write_file(photos / ("b" + std::to_string(i) + ".jpg"), scene(i, 85));
  }
  FakeHost first;
  ASSERT_TRUE(commands::setup(first).has_value());
  ASSERT_TRUE(test::call(first, "add_source", Json{{"path", photos.string()}}).ok());
  ASSERT_EQ(test::call(first, "start_scan").value, nullptr);
  Json uninterrupted = wait_for_done(first);
  ASSERT_EQ(uninterrupted["event"], "analysis-done") << uninterrupted.dump();
  // With 280 clusters or fewer the child might never report the threshold and would leave with
  // code 4.
  ASSERT_GT(uninterrupted["payload"]["candidate_clusters"], kKillAfter);
  EXPECT_EQ(uninterrupted["payload"]["resumed_clusters"], 0);
  auto expected = results(first);

  kill_during_verdicts(*first.states().get<AppState>());

  FakeHost second;  // the next launch
  // No command starts the analysis here: setup alone finds the job left running and takes it up.
  ASSERT_TRUE(commands::setup(second).has_value());
  Json resumed = wait_for_done(second);
  ASSERT_EQ(resumed["event"], "analysis-done") << resumed.dump();
  // The first run's groups are already in the database, so equal results alone would not prove a
  // resume. These bounds do: at least the full batch of 256 was reused, and no more than the 280
  // clusters judged.
  EXPECT_GE(resumed["payload"]["resumed_clusters"], 256);
  EXPECT_LE(resumed["payload"]["resumed_clusters"], kKillAfter);
  EXPECT_EQ(resumed["payload"]["candidate_clusters"], uninterrupted["payload"]["candidate_clusters"]);
  auto got = results(second);
  EXPECT_EQ(got.first, expected.first);
  EXPECT_EQ(got.second, expected.second);
}

}  // namespace
}  // namespace lu::app
