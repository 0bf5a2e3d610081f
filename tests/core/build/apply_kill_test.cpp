// A build killed with SIGKILL at random moments, 20 times, then started again until it
// ends: each start runs in a child process (this test binary, filtered to the child
// test below), so the kill lands wherever the build happens to be: in the transaction
// that creates the run and freezes the set-aside decisions, between phases, while a
// marker is written, while the end is recorded. After every kill the records must be
// consistent; in the end the build is done, its elapsed time has grown, and nothing was
// copied twice or left half-written. A second test kills the build while its engine is
// copying real files (on the child's own progress reports, so every kill lands there,
// often in the middle of a write) and checks that the starts that follow copy every kept
// file once, whole, with no temporary left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <map>
#include <set>
#include <span>

#include "core/build/apply_build.hpp"
#include "core/build/apply_job.hpp"
#include "core/build/apply_run.hpp"
#include "core/store/library_report.hpp"
#include "core/store/marker.hpp"
#include "core/build/manifest.hpp"
#include "core/source/read_light.hpp"
#include "core/store/hashio.hpp"
#include "support/build_job.hpp"

namespace lu::apply {
namespace {
namespace fs = std::filesystem;

constexpr const char* kDirEnv = "LU_APPLY_KILL_DIR";
constexpr const char* kJobEnv = "LU_APPLY_KILL_JOB";
constexpr const char* kFdEnv = "LU_APPLY_KILL_FD";  // where the child reports its progress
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
  // Every report, held back or not, as "<phase> <done_files>": the parent kills on it.
  ApplyTracker::Sink sink;
  if (const char* fd = std::getenv(kFdEnv)) {
    sink = [fd = std::atoi(fd)](const ApplyProgress& p, bool) {
      std::string line = std::string(to_word(p.phase)) + " " + std::to_string(p.done_files) + "\n";
      (void)!::write(fd, line.data(), line.size());
    };
  }
  JobOutcome out = run_job(in, [] { return std::chrono::steady_clock::now(); }, sink, stop);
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

// One start in a child process; with `report_fd`, the child writes its progress there.
pid_t spawn_child(const test::BuildDb& db, int report_fd = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kDirEnv, db.dir.path().c_str(), 1);
    ::setenv(kJobEnv, std::to_string(db.job).c_str(), 1);
    if (report_fd >= 0) ::setenv(kFdEnv, std::to_string(report_fd).c_str(), 1);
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
    // A kill inside a marker's write leaves the marker's temporary, which the next start
    // removes (checked after the last start below); no other temporary may stand.
    for (const auto& p : partials(db.library))
      EXPECT_EQ(p.filename().native(), std::string(marker::kMarkerName) + ".partial") << "kill " << kill << ": " << p;
    if (runs == 1) {
      double elapsed = read_run(conn, db.job).value()->elapsed_secs;
      EXPECT_GE(elapsed, elapsed_seen) << "elapsed time never goes back";
      elapsed_seen = elapsed;
      if (first_elapsed < 0) {
        first_elapsed = elapsed;
        first_done = read_run(conn, db.job).value()->state == apply::RunState::done;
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
  EXPECT_EQ(run->state, apply::RunState::done);
  EXPECT_EQ(run->phase, apply::Phase::done);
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

// Kept files with real bytes in a source folder, copied by the build's engine: small
// photos and a few large files, two of them known to the scan only by their light key.
struct CopyKillDb : test::BuildDb {
  fs::path library = fs::weakly_canonical(dir / "out/Library");
  std::map<std::int64_t, std::string> sources;  // file id -> rel_path in the source
  std::int64_t kept = 0;
  CopyKillDb() {
    fs::create_directories(library);
    set("library", library.string());
    std::mt19937 rng(39);
    auto tx = db::begin_transaction(conn).value();
    for (std::int64_t id = 1; id <= 160; ++id) {
      const bool large = id % 16 == 0;
      std::string bytes(large ? (1u << 20) + 4096 * std::size_t(id) : 20'000 + 997 * std::size_t(id), '\0');
      for (char& c : bytes) c = char(rng());
      std::string rel = "d" + std::to_string(id % 7) + "/f" + std::to_string(id) + ".bin";
      test::write_file(dir / "photos" / rel, bytes);
      std::optional<std::string> blake3, light;
      if (large && id % 32 == 0) {
        auto b = std::as_bytes(std::span(bytes));
        auto u = std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
        light = read::light_key(bytes.size(), u.first(read::kLightHead), u.last(read::kLightTail));
      } else {
        blake3 = hashio::hash_file_uncached(dir / "photos" / rel, false).value().blake3;
      }
      conn.prepare("INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, blake3, light_key)"
                   " VALUES (?1,?2,?3,?4,?5,0,'photo','bin',?6,?7)")
          ->bind_all(id, job, source, rel, bytes.size(), blake3, light)
          .run()
          .value();
      ledger(id, "kept");
      sources[id] = rel;
      ++kept;
    }
    tx.commit().value();
  }
};

// Files under the library, by kind: temporaries, and copies (everything but the proof
// files and markers the build writes beside them).
struct LibraryFiles {
  std::vector<fs::path> temporaries, copies;
};
LibraryFiles library_files_of(const fs::path& library) {
  static const std::set<std::string> proof = {marker::kMarkerName, "bagit.txt", "manifest-blake3.txt",
                                              "manifest-sha256.txt", "manifest.csv"};
  LibraryFiles out;
  for (const auto& e : fs::recursive_directory_iterator(library)) {
    const std::string& name = e.path().native();
    if (name.ends_with(".partial") || name.ends_with(".lu-scratch")) {
      out.temporaries.push_back(e.path());
    } else if (e.is_regular_file() && !proof.contains(e.path().filename().string())) {
      out.copies.push_back(e.path());
    }
  }
  return out;
}

// Reads the child's reports until the copy phase has done `after` files, then kills it.
// Answers whether the kill landed in the copy phase (the child may end before).
bool kill_while_copying(pid_t pid, int report_fd, std::uint64_t after) {
  FILE* reports = ::fdopen(report_fd, "r");
  char* line = nullptr;
  std::size_t cap = 0;
  bool landed = false;
  while (::getline(&line, &cap, reports) > 0) {
    char phase[32] = {};
    unsigned long long done = 0;
    if (std::sscanf(line, "%31s %llu", phase, &done) == 2 && std::string(phase) == "copy" && done >= after) {
      ::kill(pid, SIGKILL);
      landed = true;
      break;
    }
  }
  std::free(line);
  std::fclose(reports);
  if (!landed) ::kill(pid, SIGKILL);
  return landed;
}

TEST(ApplyKill, KilledWhileCopyingTheBuildResumesWithEveryFileCopiedOnceAndWhole) {
  CopyKillDb db;
  std::mt19937 rng(20261217);
  std::int64_t recorded = 0;
  int landed = 0, left_temporaries = 0;
  for (int kill = 0; kill < 8; ++kill) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    pid_t pid = spawn_child(db, ends[1]);
    ::close(ends[1]);
    // A moment within the files still to copy: the child starts from those.
    std::int64_t left = db.kept - recorded;
    std::uint64_t after = std::uniform_int_distribution<std::uint64_t>(0, std::uint64_t(std::max<std::int64_t>(left / 3, 1)))(rng);
    if (kill_while_copying(pid, ends[0], after)) ++landed;
    wait_child(pid);

    auto conn = db.reopen();
    ASSERT_EQ(conn.prepare("PRAGMA integrity_check")->query_text().value(), "ok") << "kill " << kill;
    std::int64_t now = db.count("SELECT count(*) FROM library_files");
    EXPECT_GE(now, recorded) << "kill " << kill << ": a recorded copy stays recorded";
    recorded = now;
    // Every recorded copy is whole at its name: a file enters library_files only after
    // its bytes stand proven there.
    auto st = conn.prepare("SELECT dest_path, size FROM library_files");
    st->each_row([&](sqlite::Statement& row) {
        fs::path copy = db.library / row.text(0).value_or("");
        EXPECT_EQ(fs::file_size(copy), std::uint64_t(row.int64(1).value_or(-1))) << "kill " << kill << ": " << copy;
      }).value();
    if (!library_files_of(db.library).temporaries.empty()) ++left_temporaries;
  }
  EXPECT_GT(landed, 4) << "the kills landed while the engine was copying";
  EXPECT_GT(left_temporaries, 0) << "some kill cut a copy in the middle of writing it";

  int status = wait_child(spawn_child(db));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "started again, the build ends done";
  EXPECT_EQ(read_run(db.conn, db.job).value()->state, apply::RunState::done);
  EXPECT_EQ(db.count("SELECT count(*) FROM library_files"), db.kept);
  EXPECT_EQ(db.count("SELECT count(DISTINCT file_id) FROM library_files"), db.kept) << "one copy per kept file";
  EXPECT_EQ(db.count("SELECT count(*) FROM library_verified WHERE ok=1"), db.kept);
  EXPECT_EQ(db.count("SELECT count(*) FROM files WHERE blake3 IS NULL"), 0) << "light keys got their full BLAKE3";
  LibraryFiles on_disk = library_files_of(db.library);
  EXPECT_TRUE(on_disk.temporaries.empty()) << on_disk.temporaries.front();
  EXPECT_EQ(std::int64_t(on_disk.copies.size()), db.kept) << "nothing was copied twice under another name";
  auto st = db.conn.prepare("SELECT file_id, dest_path FROM library_files");
  st->each_row([&](sqlite::Statement& row) {
      const std::string& rel = db.sources.at(row.int64(0).value_or(0));
      EXPECT_EQ(test::read_file(db.library / row.text(1).value_or("")), test::read_file(db.dir / "photos" / rel))
          << rel;
    }).value();
  EXPECT_TRUE(library::ledger_report(db.conn, db.job).value().complete());
}

}  // namespace
}  // namespace lu::apply
