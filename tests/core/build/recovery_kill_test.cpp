// A build killed with SIGKILL while it fills the recovery folder (after a random number of
// further copies were recorded, and a random moment more), then started again until it
// ends: each start runs in a child process (this test binary,
// filtered to the child test below). After every kill the records must be consistent;
// in the end every set-aside file has exactly one copy in the recovery folder, with the
// bytes of its source, and nothing was copied twice or left half-written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/build/apply_job.hpp"
#include "core/build/apply_run.hpp"
#include "core/build/apply_start.hpp"
#include "core/store/hashio.hpp"
#include "core/store/library_report.hpp"
#include "support/build_job.hpp"

namespace lu::recovery {
namespace {
namespace fs = std::filesystem;

constexpr const char* kDirEnv = "LU_RECOVERY_KILL_DIR";
constexpr const char* kJobEnv = "LU_RECOVERY_KILL_JOB";
constexpr int kKills = 12;
constexpr int kAside = 300;  // set-aside files to place
constexpr std::size_t kSize = 96 << 10;

TEST(RecoveryKillChild, RunsOneStart) {
  const char* dir = std::getenv(kDirEnv);
  if (!dir) GTEST_SKIP() << "runs only as the child of RecoveryKill";
  auto roots = guard::writable_root(fs::path(dir)).value();
  apply::JobInputs in{roots, fs::path(dir) / "lumbra.db", std::atoll(std::getenv(kJobEnv))};
  std::atomic<bool> stop{false};
  auto out = apply::run_job(in, [] { return std::chrono::steady_clock::now(); }, nullptr, stop);
  std::_Exit(out.end == apply::JobOutcome::End::done ? 0 : 3);
}

// One kept file already in the library and many set-aside files still to place.
struct KillDb : test::BuildDb {
  fs::path library = fs::weakly_canonical(dir / "out/Library");
  KillDb() {
    fs::create_directories(library);
    set("library", library.string());
    file(1, 10);
    copied(1, 10, true);
    apply::create_run(conn, job, library.string()).value();
    auto tx = db::begin_transaction(conn).value();
    for (int id = 2; id < 2 + kAside; ++id) {
      std::string bytes(kSize, char('a' + id % 26));
      std::memcpy(bytes.data(), &id, sizeof id);
      const std::string rel = "set" + std::to_string(id % 7) + "/p" + std::to_string(id) + ".jpg";
      test::write_file(dir / "photos" / rel, bytes);
      conn.prepare(
              "INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, blake3)"
              " VALUES (?1,?2,?3,?4,?5,0,'photo','jpg',?6)")
          ->bind_all(id, job, source, rel, bytes.size(), hashio::hash_file_uncached(dir / "photos" / rel, false)->blake3)
          .run()
          .value();
      ledger(id, "kept");
      conn.prepare("INSERT INTO apply_set_aside(file_id, job_id, primary_file_id) VALUES (?1,?2,?1)")
          ->bind_all(id, job)
          .run()
          .value();
    }
    tx.commit().value();
  }
};

pid_t spawn_child(const KillDb& db) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kDirEnv, db.dir.path().c_str(), 1);
    ::setenv(kJobEnv, std::to_string(db.job).c_str(), 1);
    const char* argv[] = {"/proc/self/exe", "--gtest_filter=RecoveryKillChild.RunsOneStart", nullptr};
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

// The copies in the recovery folder (markers and leftover temporaries apart).
std::vector<fs::path> copies_in(const fs::path& recovery, bool partial) {
  std::vector<fs::path> out;
  if (!fs::exists(recovery)) return out;
  for (const auto& e : fs::recursive_directory_iterator(recovery)) {
    if (!e.is_regular_file() || !e.path().extension().string().starts_with(".")) continue;
    const bool is_partial = e.path().native().ends_with(".partial");
    if (is_partial == partial && (partial || e.path().extension() == ".jpg")) out.push_back(e.path());
  }
  return out;
}

TEST(RecoveryKill, KilledWhilePlacingTheBuildResumesAndCopiesNothingTwice) {
  {
    KillDb whole;
    int status = wait_child(spawn_child(whole));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an uninterrupted start ends done";
    ASSERT_EQ(copies_in(whole.library / "_Recovery", false).size(), std::size_t(kAside));
  }

  KillDb db;
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<int> ahead(1, kAside / 10);  // copies recorded before the kill
  std::uniform_int_distribution<int> jitter_us(0, 3000);     // and then a moment more
  const std::string recorded_sql = "SELECT count(*) FROM library_files WHERE dest_path LIKE '_Recovery/%'";
  int killed_in_recovery = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    // The kill waits for the start to record some more copies, so it lands inside the
    // phase however fast or slow the machine is today.
    const std::int64_t target = db.count(recorded_sql.c_str()) + ahead(rng);
    pid_t pid = spawn_child(db);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (db.count(recorded_sql.c_str()) >= target) {
        ::usleep(static_cast<useconds_t>(jitter_us(rng)));
        ::kill(pid, SIGKILL);
        wait_child(pid);
        break;
      }
      ::usleep(200);
    }

    auto conn = db.reopen();
    ASSERT_EQ(conn.prepare("PRAGMA integrity_check")->query_text().value(), "ok") << "kill " << kill;
    std::int64_t recorded = db.count(recorded_sql.c_str());
    std::int64_t aside = db.count("SELECT count(*) FROM ledger WHERE outcome='set_aside'");
    // The library row comes first, the ledger row right after it: a kill between the two
    // leaves one file recorded ahead, which the next start settles.
    EXPECT_TRUE(recorded == aside || recorded == aside + 1) << "kill " << kill << ": " << recorded << ", " << aside;
    // A copy placed but not yet recorded may stand on the disk; never more than one per file.
    EXPECT_LE(copies_in(db.library / "_Recovery", false).size(), std::size_t(kAside)) << "kill " << kill;
    if (recorded > 0 && recorded < kAside) ++killed_in_recovery;
  }
  EXPECT_GT(killed_in_recovery, 0) << "some kills landed inside the recovery phase";

  bool done = false;
  for (int start = 0; start < 5 && !done; ++start) {
    int status = wait_child(spawn_child(db));
    done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ASSERT_TRUE(done) << "restarted, the build ends done";
  EXPECT_EQ(db.count("SELECT count(*) FROM library_files WHERE dest_path LIKE '_Recovery/%'"), kAside);
  EXPECT_EQ(db.count("SELECT count(*) FROM ledger WHERE outcome='set_aside'"), kAside);
  auto placed = copies_in(db.library / "_Recovery", false);
  EXPECT_EQ(placed.size(), std::size_t(kAside)) << "no file was copied twice";
  for (const fs::path& p : placed) {
    EXPECT_EQ(p.filename().string().find(" ("), std::string::npos) << "no copy moved to a second name: " << p;
  }
  EXPECT_TRUE(copies_in(db.library / "_Recovery", true).empty()) << "no temporary left";
  EXPECT_EQ(db.count("SELECT count(*) FROM library_verified WHERE ok=1"), kAside + 1);
  EXPECT_TRUE(library::ledger_report(db.conn, db.job).value().complete());
}

}  // namespace
}  // namespace lu::recovery
