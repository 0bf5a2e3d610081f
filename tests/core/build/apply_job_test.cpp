// One start of the build job end to end on test-written rows: a new run and a refused
// one, the phases in order, the check that refuses to call an unfinished build done,
// pause and resume with the elapsed time carried over, and the end states recorded.
#include "core/build/apply_job.hpp"

#include <gtest/gtest.h>

#include "core/build/apply_build.hpp"
#include "core/build/apply_run.hpp"
#include "core/store/marker.hpp"
#include "core/build/manifest.hpp"
#include "support/build_job.hpp"

namespace lu::apply {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Job : test::BuildDb {
  fs::path library = fs::weakly_canonical(dir / "out/Library");
  std::chrono::steady_clock::time_point now{};
  std::vector<ApplyProgress> sent;
  std::atomic<bool> stop{false};

  Job() {
    fs::create_directories(dir / "out");
    set("library", library.string());
  }
  JobOutcome start(std::chrono::seconds takes = 0s) {
    JobInputs in{roots, db_path(), job};
    return run_job(
        in,
        [this, takes] {
          auto t = now;
          now += takes;  // each reading moves on: the start takes time
          return t;
        },
        [this](const ApplyProgress& p, bool send) {
          if (send) sent.push_back(p);
        },
        stop);
  }
  // A finished library as the other phases would leave it: every kept file copied and
  // read back, the manifest written.
  void finished(std::int64_t id, std::uint64_t size) {
    file(id, size);
    copied(id, size, true);
  }
  // The manifests as the build writes them for the rows as they are now.
  void manifest() {
    auto roots = guard::library_writable_roots(library).value();
    manifest::write_manifests(conn, job, roots, library, manifest::read_back_map(conn, job).value()).value();
  }
  ApplyRun run() { return read_run(conn, job).value().value(); }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (auto& p : sent) {
      if (out.empty() || out.back() != to_word(p.phase)) out.push_back(std::string(to_word(p.phase)));
    }
    return out;
  }
};

TEST(ApplyJob, ANewBuildNeedsAFolderThatPassesTheCheck) {
  Job j;
  j.exec("DELETE FROM settings");
  auto none = j.start();
  EXPECT_EQ(none.end, JobOutcome::End::error);
  EXPECT_EQ(none.message, kNoLibrary);

  j.file(1, 10);
  j.file(2, 10);
  j.group(1, 1, {1, 2});
  j.decide(1, 1);
  j.set("library", (j.dir / "photos/Library").string());
  auto refused = j.start();
  EXPECT_EQ(refused.end, JobOutcome::End::error);
  EXPECT_EQ(refused.message, "inside_source");
  EXPECT_EQ(j.count("SELECT count(*) FROM apply_runs"), 0);
  EXPECT_EQ(j.count("SELECT count(*) FROM apply_set_aside"), 0);
  EXPECT_TRUE(j.sent.empty());
}

// A new build freezes the dates it files by: rebuilt at its start, not as an earlier
// rebuild left them; a resumed build leaves them as they were frozen.
TEST(ApplyJob, ANewBuildRebuildsTheDatesItFreezes) {
  for (const char* layout : {"month", "events"}) {
    Job j;
    j.set("layout", layout);
    j.file(1, 10, "kept", std::nullopt, "2019-05-01 10:00:00");
    j.effective(1, "2018-01-01 00:00:00");  // left by a rebuild before the scan read the date again
    j.start();
    ASSERT_EQ(j.count("SELECT count(*) FROM apply_runs"), 1) << layout;
    EXPECT_EQ(j.count("SELECT count(*) FROM date_effective WHERE file_id=1 AND date='2019-05-01 10:00:00'"), 1)
        << layout;

    j.exec("UPDATE files SET best_date='2020-01-01 00:00:00' WHERE id=1");
    j.start();
    EXPECT_EQ(j.count("SELECT count(*) FROM date_effective WHERE file_id=1 AND date='2019-05-01 10:00:00'"), 1)
        << layout << ": frozen";
  }
}

TEST(ApplyJob, AFinishedLibraryEndsDoneThroughEveryPhase) {
  Job j;
  j.finished(1, 100);
  j.finished(2, 50);
  fs::create_directories(j.library);
  test::write_file(j.library / ".lumbra-library.partial", "killed");  // a marker write cut short
  j.manifest();
  auto out = j.start(1s);
  ASSERT_EQ(out.end, JobOutcome::End::done) << out.message;
  EXPECT_EQ(j.phases(), (std::vector<std::string>{"copy", "recovery", "verify", "manifest", "done"}));
  const ApplyProgress& last = j.sent.back();
  EXPECT_EQ(last.state, apply::RunState::done);
  EXPECT_EQ(last.work_done, last.work_total);
  EXPECT_EQ(last.work_total, 300u);
  EXPECT_EQ(last.verified_files, 2u);
  ApplyRun run = j.run();
  EXPECT_EQ(run.state, apply::RunState::done);
  EXPECT_EQ(run.phase, apply::Phase::done);
  EXPECT_GT(run.elapsed_secs, 0);
  EXPECT_TRUE(fs::is_regular_file(j.library / marker::kMarkerName));
  EXPECT_FALSE(fs::exists(j.library / ".lumbra-library.partial"));
  EXPECT_TRUE(fs::is_regular_file(j.library / "_Recovery" / marker::kMarkerName));

  // A stored receipt makes the run final: a later start changes nothing and reports nothing.
  j.exec("UPDATE apply_runs SET receipt='{}'");
  j.sent.clear();
  EXPECT_EQ(j.start().end, JobOutcome::End::done);
  EXPECT_TRUE(j.sent.empty());
}

TEST(ApplyJob, WorkNoPhaseDidIsNeverCalledDone) {
  Job j;
  j.finished(1, 100);
  j.file(2, 40);  // kept, no library copy, and its source is missing
  auto out = j.start(2s);
  ASSERT_EQ(out.end, JobOutcome::End::error);
  EXPECT_TRUE(out.message.starts_with("1 file(s) could not be copied; fix and resume: ")) << out.message;
  ApplyRun failed = j.run();
  EXPECT_EQ(failed.state, apply::RunState::failed);
  EXPECT_EQ(failed.phase, apply::Phase::copy);
  EXPECT_EQ(failed.error, out.message);
  EXPECT_EQ(j.sent.back().state, apply::RunState::failed);
  EXPECT_EQ(j.sent.back().error, out.message);

  // The copy is made; the next start resumes, clears the error, adds its
  // own seconds to the stored ones and ends done.
  j.copied(2, 40, true);
  auto resumed = j.start(2s);
  ASSERT_EQ(resumed.end, JobOutcome::End::done) << resumed.message;
  ApplyRun done = j.run();
  EXPECT_FALSE(done.error);
  EXPECT_GT(done.elapsed_secs, failed.elapsed_secs);
}

TEST(ApplyJob, EachUnfinishedPartIsNamed) {
  struct Case {
    std::string what;
    std::function<void(Job&)> arrange;
    std::string message;
  } cases[] = {
      {"a file without a ledger row", [](Job& j) { j.file(3, 1, std::nullopt); }, "ledger not complete: LedgerReport {"},
      {"a copy that fails its read-back", [](Job& j) { j.file(3, 1), j.copied(3, 1); },
       "1 copies failed the read-back: 2024/2024-01/f3.jpg: "},
      {"a merged copy whose source is gone", [](Job& j) { j.file(3, 1, "merged_into", std::nullopt, std::nullopt, 1); },
       "/photos/f3.jpg: No such file or directory"},
      // Four files are no proof unless they list this library as it is.
      {"manifests written before a copy was added", [](Job& j) { j.finished(3, 1); },
       "manifest-blake3.txt already exists and does not list this library as it is now"},
      {"manifests of another library", [](Job& j) {
         for (std::string_view name : kManifestFiles) fs::remove(j.library / name);
         for (std::string_view name : kManifestFiles) test::write_file(j.library / name, "m");
       },
       "bagit.txt already exists and does not list this library as it is now"},
      {"half a manifest that differs", [](Job& j) {
         fs::remove(j.library / "manifest-blake3.txt"), fs::remove(j.library / "manifest-sha256.txt");
         fs::remove(j.library / "manifest.csv"), test::write_file(j.library / "manifest.csv", "m");
       },
       "manifest.csv already exists and does not list this library as it is now"},
  };
  for (const Case& c : cases) {
    Job j;
    j.finished(1, 100);
    j.manifest();
    c.arrange(j);
    auto out = j.start();
    EXPECT_EQ(out.end, JobOutcome::End::error) << c.what;
    EXPECT_NE(out.message.find(c.message), std::string::npos) << c.what << ": " << out.message;
  }
}

TEST(ApplyJob, APauseEndsAtTheNextCheckAndTheNextStartGoesOn) {
  Job j;
  j.finished(1, 100);
  j.manifest();
  j.stop = true;
  auto paused = j.start(5s);
  EXPECT_EQ(paused.end, JobOutcome::End::paused);
  ApplyRun run = j.run();
  EXPECT_EQ(run.state, apply::RunState::paused);
  EXPECT_EQ(run.phase, apply::Phase::copy);
  EXPECT_FALSE(run.error);
  EXPECT_EQ(j.sent.back().state, apply::RunState::paused);
  EXPECT_EQ(j.sent.back().phase, apply::Phase::copy);

  j.stop = false;
  j.sent.clear();
  ASSERT_EQ(j.start(5s).end, JobOutcome::End::done);
  EXPECT_GE(j.sent.front().elapsed_secs, run.elapsed_secs) << "elapsed goes on from the stored value";
  EXPECT_GT(j.run().elapsed_secs, run.elapsed_secs);
}

TEST(ApplyJob, CopyFailuresAreCountedWithTheFirstFive) {
  Job j;
  j.finished(1, 100);
  ApplyTracker tracker([] { return std::chrono::steady_clock::now(); }, nullptr, 0, 0, 0);
  std::atomic<bool> stop{false};
  BuildContext ctx{.conn = j.conn, .job_id = j.job, .tracker = tracker, .stop = stop};
  ctx.library = j.library;
  for (int i = 1; i <= 6; ++i) ctx.failed_copies.push_back("m" + std::to_string(i));
  auto r = run_build(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "6 file(s) could not be copied; fix and resume: m1; m2; m3; m4; m5");
}

TEST(ApplyJob, StagedCopiesStayWhileAnythingIsLeftToPlace) {
  Job j;
  j.finished(1, 100);
  j.file(2, 40);  // still to copy
  fs::path staged = j.library / ".lumbra-staging.lu-scratch/aa.lu-scratch/k.lu-scratch";
  test::write_file(staged, "staged");
  ASSERT_EQ(j.start().end, JobOutcome::End::error);
  EXPECT_TRUE(fs::exists(staged)) << "the staged copy may be the only copy left of file 2";
  j.copied(2, 40, true);
  ASSERT_EQ(j.start().end, JobOutcome::End::done);
  EXPECT_FALSE(fs::exists(j.library / ".lumbra-staging.lu-scratch"));
}

}  // namespace
}  // namespace lu::apply
