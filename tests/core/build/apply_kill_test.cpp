// A build killed with SIGKILL at random moments, 20 times, then started again until it
// ends: each start runs in a child process (this test binary, filtered to the child
// test below), so the kill lands wherever the build happens to be: in the transaction
// that creates the run and freezes the set-aside decisions, between phases, while a
// marker is written, while the end is recorded. After every kill the records must be
// consistent; in the end the build is done, its elapsed time has grown, and nothing was
// copied twice or left half-written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "core/build/apply_build.hpp"
#include "core/build/apply_job.hpp"
#include "core/build/apply_run.hpp"
#include "core/store/library_report.hpp"
#include "core/store/marker.hpp"
#include "core/build/manifest.hpp"
#include "support/build_job.hpp"

namespace lu::apply {
namespace {
namespace fs = std::filesystem;

constexpr const char* kDirEnv = "LU_APPLY_KILL_DIR";
constexpr const char* kJobEnv = "LU_APPLY_KILL_JOB";
constexpr int kKills = 20;
constexpr int kGroups = 1500;  // decisions the start freezes
constexpr int kKept = 3000;    // finished library copies

// The child: one start of the build on the database named by the environment.
TEST(ApplyKillChild, RunsOneStart) {
  const char* dir = std::getenv(kDirEnv);
  if (!dir) GTEST_SKIP() << "runs only as the child of ApplyKill";
  auto roots = guard::writable_root(fs::path(dir)).value();
  JobInputs in{roots, fs::path(dir) / "lumbra.db", std::atoll(std::getenv(kJobEnv))};
  std::atomic<bool> stop{false};
  JobOutcome out = run_job(in, [] { return std::chrono::steady_clock::now(); }, nullptr, stop);
  std::_Exit(out.end == JobOutcome::End::done ? 0 : 3);
}

// Finished copies for every kept file, a manifest, and review decisions that set one
// file of each group aside (already placed in the recovery folder): the build has no
// engine work left, so every start runs the whole job and its records.
struct KillDb : test::BuildDb {
  fs::path library = fs::weakly_canonical(dir / "out/Library");
  KillDb() {
    fs::create_directories(library);
    set("library", library.string());
    auto tx = db::begin_transaction(conn).value();
    for (int id = 1; id <= kKept; ++id) {
      file(id, 1000);
      copied(id, 1000, true);
    }
    for (int g = 1; g <= kGroups; ++g) {
      std::int64_t keeper = kKept + 2 * g - 1, aside = kKept + 2 * g;
      file(keeper, 500);
      copied(keeper, 500, true);
      file(aside, 400, "set_aside");
      copied(aside, 400, true);
      group(g, keeper, {keeper, aside});
    }
    tx.commit().value();
    for (int g = 1; g <= kGroups; ++g) decide(g, kKept + 2 * g - 1);
    auto roots = guard::library_writable_roots(library).value();
    manifest::write_manifests(conn, job, roots, library, manifest::read_back_map(conn, job).value()).value();
  }
};

pid_t spawn_child(const KillDb& db) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kDirEnv, db.dir.path().c_str(), 1);
    ::setenv(kJobEnv, std::to_string(db.job).c_str(), 1);
    const char* argv[] = {"/proc/self/exe", "--gtest_filter=ApplyKillChild.RunsOneStart", nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    std::_Exit(127);
  }
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::vector<fs::path> partials(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().native().ends_with(".partial")) out.push_back(e.path());
  }
  return out;
}

TEST(ApplyKill, KilledTwentyTimesTheBuildResumesToDoneWithConsistentRecords) {
  // How long one uninterrupted start takes, on a database of its own, sets the range of
  // the kill moments.
  double full_secs = 0;
  {
    KillDb calibrate;
    auto t0 = std::chrono::steady_clock::now();
    int status = wait_child(spawn_child(calibrate));
    full_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an uninterrupted start ends done";
  }

  KillDb db;
  std::int64_t copies = db.count("SELECT count(*) FROM library_files");
  std::mt19937 rng(20261217);
  std::uniform_real_distribution<double> moment(0.0, full_secs * 1.2);
  double elapsed_seen = 0;
  double first_elapsed = -1;
  bool first_done = false;  // a run done with its receipt is final: later starts add nothing
  int ended_before_kill = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    pid_t pid = spawn_child(db);
    ::usleep(static_cast<useconds_t>(moment(rng) * 1e6));  // the random moment of the kill
    ::kill(pid, SIGKILL);
    int status = wait_child(pid);
    if (WIFEXITED(status)) ++ended_before_kill;

    auto conn = db.reopen();
    auto check = conn.prepare("PRAGMA integrity_check")->query_text().value();
    ASSERT_EQ(check, "ok") << "kill " << kill;
    std::int64_t runs = db.count("SELECT count(*) FROM apply_runs");
    std::int64_t aside = db.count("SELECT count(*) FROM apply_set_aside");
    ASSERT_TRUE((runs == 0 && aside == 0) || (runs == 1 && aside == kGroups))
        << "kill " << kill << ": a run comes with all its set-aside rows or not at all (" << runs << ", " << aside << ")";
    EXPECT_EQ(db.count("SELECT count(*) FROM library_files"), copies) << "nothing is copied again";
    EXPECT_TRUE(partials(db.library).empty()) << "kill " << kill << ": " << partials(db.library).front();
    if (runs == 1) {
      double elapsed = read_run(conn, db.job).value()->elapsed_secs;
      EXPECT_GE(elapsed, elapsed_seen) << "elapsed time never goes back";
      elapsed_seen = elapsed;
      if (first_elapsed < 0) {
        first_elapsed = elapsed;
        first_done = read_run(conn, db.job).value()->state == "done";
      }
    }
  }
  // The kills landed inside runs, not only after them.
  EXPECT_LT(ended_before_kill, kKills);

  bool done = false;
  for (int start = 0; start < 5 && !done; ++start) {
    int status = wait_child(spawn_child(db));
    done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ASSERT_TRUE(done) << "restarted, the build ends done";
  auto run = read_run(db.conn, db.job).value();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->state, "done");
  EXPECT_EQ(run->phase, "done");
  EXPECT_FALSE(run->error);
  if (!first_done) EXPECT_GT(run->elapsed_secs, std::max(first_elapsed, 0.0)) << "each start adds its own time";
  EXPECT_GE(run->elapsed_secs, elapsed_seen);
  EXPECT_EQ(db.count("SELECT count(*) FROM apply_set_aside"), kGroups);
  EXPECT_EQ(db.count("SELECT count(*) FROM library_files"), copies);
  EXPECT_TRUE(partials(db.library).empty());
  EXPECT_TRUE(fs::is_regular_file(db.library / marker::kMarkerName));
  EXPECT_TRUE(fs::is_regular_file(db.library / "_Recovery" / marker::kMarkerName));
  EXPECT_TRUE(library::ledger_report(db.conn, db.job).value().complete());
}

}  // namespace
}  // namespace lu::apply
