// The build commands through the dispatcher: where the library may go (every refusal of
// set_library, the data folder tested on the resolved path), the space plan, the
// refusals of start_apply, a build started and followed to its end, pause and status.
#include <gtest/gtest.h>

#include <thread>

#include "app/app_fixture.hpp"
#include "core/build/apply_build.hpp"
#include "core/build/apply_run.hpp"
#include "core/build/apply_start.hpp"
#include "core/store/settings.hpp"

namespace lu::test {
namespace {
namespace fs = std::filesystem;
using app::JobKind;

// Follows a build from the choice of the library folder to its stored receipt. The fixture has one
// job, one photo folder as its source and a library path where nothing exists yet. Rows written
// straight into the database stand for earlier work, and a JobRun put in a slot stands for a
// running job. A real build runs on a thread, so the tests wait for its event and then for its
// slot to empty before they read what it stored.
struct BuildApp : AppFixture {
  // Both paths are resolved because the tests compare them as text with the answers, and the
  // temporary folder may be reached through a link. weakly_canonical accepts a path whose last
  // parts do not exist, as here before the constructor's body runs.
  fs::path photos = fs::weakly_canonical(dir / "photos");
  fs::path library = fs::weakly_canonical(dir / "out/Library");
  BuildApp() {
    fs::create_directories(photos);
    fs::create_directories(dir / "out");
    // The first source in a fresh database gets id 1, which finished() counts on. The literal job
    // id 1 likewise rests on the fixture having created a single job.
    sql("INSERT INTO sources(job_id, kind, path) VALUES (1, 'folder', '" + photos.string() + "')");
  }
  void sql(const std::string& text) {
    auto db = app::lock_db(*state);
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->exec(text.c_str())) << text;
  }
  std::int64_t scalar(const std::string& text) {
    auto db = app::lock_db(*state);
    // An empty result becomes -1, a value that no count(*) can give, so it cannot pass for a real
    // count.
    return (*db)->prepare(text)->query_int().value().value_or(-1);
  }
  // A kept file already copied and read back, as the copy engine leaves it.
  void finished(int id) {
    // For id 1 the rows describe f1.jpg with the key k1 and the checksum s1. No file is written to
    // disk, so a test that uses this must not expect the photos themselves in the library.
    auto n = std::to_string(id);
    sql("INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, blake3) VALUES (" + n +
        ", 1, 1, 'f" + n + ".jpg', 10, 0, 'photo', 'jpg', 'k" + n + "')");
    sql("INSERT INTO ledger(job_id, file_id, outcome) VALUES (1, " + n + ", 'kept')");
    sql("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (" + n + ", 1, 'f" + n +
        ".jpg', 'k" + n + "', 10)");
    sql("INSERT INTO library_verified(file_id, job_id, ok, sha256) VALUES (" + n + ", 1, 1, 's" + n + "')");
  }
  template <class P>
  bool wait_event(P pred) {
    // Waits for at least 6000 x 10 ms = one minute. Each pass starts at the first event, so one
    // sent before the call counts as well.
    for (int i = 0; i < 6000; ++i) {
      for (const auto& [name, payload] : host.events()) {
        if (pred(name, payload)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // A final event can be seen while the thread still holds its slot, and until the slot is empty
  // apply_status answers the live copy. Call this after wait_event and before reading stored
  // state.
  void wait_idle() {
    for (int i = 0; i < 6000 && app::is_running(*state, JobKind::apply); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

TEST(BuildCommands, SetLibraryRefusalCodes) {
  BuildApp f;
  test::write_file(f.dir / "a-file", "x");
  std::string base = fs::weakly_canonical(f.dir.path()).string();
  // As text, a path through this link does not show that it ends in the data folder.
  // link-to-data/New/Library has to be resolved first, even though New does not exist.
  fs::create_symlink(f.data(), f.dir / "link-to-data");
  struct Case {
    std::string path;
    std::string code;
  } cases[] = {
      {"relative/Library", "not_absolute"},
      {"  ", "not_absolute"},
      {"/", "not_writable"},
      {f.data().string(), "not_writable"},
      // Not there yet, but it would land beside lumbra.db: tested on its resolved form.
      {(f.data() / "Library").string(), "not_writable"},
      {(f.dir / "link-to-data/New/Library").string(), "not_writable"},
      {base, "not_writable"},  // holds the data folder (and the source)
      {(f.photos / "Library").string(), "inside_source"},
      {base + "/a-file", "not_a_folder"},
  };
  for (const Case& c : cases) {
    auto r = f("set_library", {{"path", c.path}});
    EXPECT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.code) << c.path;
    EXPECT_EQ(r.code, c.code) << c.path;
  }
  fs::create_directories(f.dir / "outer");
  f.sql("INSERT INTO sources(job_id, kind, path) VALUES (1, 'folder', '" + (f.dir / "outer/in").string() + "')");
  // The source outer/in was never created on disk: its stored path is enough for the refusal.
  EXPECT_EQ(f("set_library", {{"path", (f.dir / "outer").string()}}).error(), "contains_source");
  EXPECT_EQ(f.scalar("SELECT count(*) FROM settings WHERE key='library'"), 0) << "nothing stored on a refusal";

  auto ok = f("set_library", {{"path", "  " + f.library.string() + " "}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value["library"], f.library.string());
  EXPECT_TRUE(ok.value["library_ok"].get<bool>());
  EXPECT_FALSE(fs::exists(f.library)) << "choosing creates nothing";

  {
    auto db = app::lock_db(*f.state);
    ASSERT_TRUE(apply::create_run(**db, f.state->job_id, f.library.string()));
  }
  // Once a run exists the folder is fixed, so even choosing the same one again is refused.
  EXPECT_EQ(f("set_library", {{"path", f.library.string()}}).error(), "apply_started");
}

TEST(BuildCommands, PlanSpaceWithABlankArgumentPlansTheStoredFolder) {
  BuildApp f;
  auto none = f("plan_space", {{"library", "   "}});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none.value["library"].is_null());
  EXPECT_FALSE(none.value["library_ok"].get<bool>());
  EXPECT_TRUE(none.value["free_bytes"].is_null());
  EXPECT_EQ(none.value["manifest_bytes"], 4096);
  ASSERT_TRUE(f("set_library", {{"path", f.library.string()}}).ok());
  auto stored = f("plan_space", {{"library", " "}});
  EXPECT_EQ(stored.value["library"], f.library.string());
  // Free space is known although the library folder does not exist yet, as set_library creates
  // nothing.
  EXPECT_FALSE(stored.value["free_bytes"].is_null());
  auto other = f("plan_space", {{"library", "relative"}});
  // A path that is given is judged itself and does not fall back to the stored folder. The refusal
  // is a field of the plan, not a failed call.
  EXPECT_EQ(other.value["library_error"], "not_absolute");
}

TEST(BuildCommands, StartApplyRefusals) {
  BuildApp f;
  EXPECT_EQ(f("start_apply").error(), "no_library");
  ASSERT_TRUE(f("set_library", {{"path", f.library.string()}}).ok());

  // A build that runs: the start answers null and starts nothing; pause says true, twice.
  *f.state->slot(JobKind::apply).lock() = std::make_shared<app::JobRun>();
  auto again = f("start_apply");
  EXPECT_TRUE(again.ok());
  EXPECT_TRUE(again.value.is_null());
  EXPECT_TRUE(f("pause_apply").value.get<bool>());
  EXPECT_TRUE(f("pause_apply").value.get<bool>());
  app::empty_slot(f.state->slot(JobKind::apply));
  EXPECT_FALSE(f("pause_apply").value.get<bool>());

  struct Case {
    std::vector<JobKind> running;
    std::string answer;
  } cases[] = {
      {{JobKind::scan}, "Wait for the scan and the comparison to finish."},
      {{JobKind::analysis, JobKind::backup}, "Wait for the scan and the comparison to finish."},
      {{JobKind::backup}, "backup_running"},
  };
  // The middle case has two reasons at once: with an analysis and a backup both running, the wait
  // message wins over backup_running.
  for (const Case& c : cases) {
    for (JobKind k : c.running) *f.state->slot(k).lock() = std::make_shared<app::JobRun>();
    EXPECT_EQ(f("start_apply").error(), c.answer);
    for (JobKind k : c.running) app::empty_slot(f.state->slot(k));
  }
  EXPECT_EQ(f.scalar("SELECT count(*) FROM apply_runs"), 0) << "no refusal changes anything";
}

// While the thread runs, apply_status answers its live copy; before its first report, the
// stored status with the state "running".
TEST(BuildCommands, StatusOfARunningBuild) {
  BuildApp f;
  {
    auto db = app::lock_db(*f.state);
    ASSERT_TRUE(apply::create_run(**db, f.state->job_id, f.library.string()));
    ASSERT_TRUE(apply::update_run(**db, f.state->job_id, apply::RunState::paused, apply::Phase::recovery, 3, std::nullopt));
  }
  EXPECT_EQ(f("apply_status").value["state"], "paused");
  *f.state->slot(JobKind::apply).lock() = std::make_shared<app::JobRun>();
  auto early = f("apply_status");
  // The two sources are mixed here: the filled slot gives the state, while the phase still comes
  // from the stored row, which says paused and recovery.
  EXPECT_EQ(early.value["state"], "running") << "started, not reported yet";
  EXPECT_EQ(early.value["phase"], "recovery");
  apply::ApplyProgress live;
  live.phase = apply::Phase::copy;
  live.done_files = 7;
  app::write_record(f.state->apply_status, std::optional<apply::ApplyProgress>(live));
  auto reported = f("apply_status");
  EXPECT_EQ(reported.value["phase"], "copy");
  EXPECT_EQ(reported.value["done_files"], 7);
  app::empty_slot(f.state->slot(JobKind::apply));
  // The live copy written above is still in the shared state, so it is the empty slot that makes
  // the answer go back to the row.
  EXPECT_EQ(f("apply_status").value["state"], "paused") << "no thread: the stored status";
}

TEST(BuildCommands, ARefusedFolderEndsTheJobWithItsCodeAndWritesNoRun) {
  BuildApp f;
  {
    auto db = app::lock_db(*f.state);
    // Written past set_library, which would refuse this folder. The start therefore succeeds, and
    // the refusal comes from the job's thread as the payload of apply-error.
    ASSERT_TRUE(settings::set(**db, f.state->job_id, "library", (f.photos / "Library").string()));
  }
  ASSERT_TRUE(f("start_apply").ok());
  ASSERT_TRUE(f.wait_event([](const std::string& name, const Json&) { return name == "apply-error"; }));
  f.wait_idle();
  for (const auto& [name, payload] : f.host.events()) {
    if (name == "apply-error") {
      EXPECT_EQ(payload, "inside_source");
    }
  }
  EXPECT_EQ(f.scalar("SELECT count(*) FROM apply_runs"), 0);
  EXPECT_TRUE(f("apply_status").value.is_null()) << "no run";
}

TEST(BuildCommands, ABuildRunsToItsEndAndItsStatusIsStored) {
  BuildApp f;
  f.finished(1);
  f.finished(2);
  ASSERT_TRUE(f("set_library", {{"path", f.library.string()}}).ok());
  EXPECT_TRUE(f("manifest_path").value.is_null()) << "not written yet";
  EXPECT_TRUE(f("apply_receipt").value.is_null()) << "no run yet";
  auto summary = f("apply_summary");
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary.value["kept"], 2);

  // The build writes the manifests last and ends done.
  ASSERT_TRUE(f("start_apply").ok());
  auto done = [](const std::string& name, const Json& p) { return name == "apply-progress" && p["state"] == "done"; };
  ASSERT_TRUE(f.wait_event(done));
  // Without this wait the status below could still be the live copy, and the test would not show
  // that the end was stored.
  f.wait_idle();
  auto status = f("apply_status");
  EXPECT_EQ(status.value["state"], "done");
  EXPECT_EQ(status.value["phase"], "done");
  EXPECT_EQ(status.value["work_done"], status.value["work_total"]);
  EXPECT_EQ(f("manifest_path").value, (f.library / "manifest.csv").string());
  EXPECT_EQ(f("apply_summary").value["library"], f.library.string());

  // The receipt the build stored, as the Done step reads it.
  auto receipt = f("apply_receipt");
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  EXPECT_EQ(receipt.value["library"], f.library.string());
  EXPECT_EQ(receipt.value["kept"], 2);
  EXPECT_EQ(receipt.value["lost"], 0);
  EXPECT_EQ(receipt.value["verified"], true);
  EXPECT_EQ(receipt.value["manifest_path"], (f.library / "manifest.csv").string());
  EXPECT_TRUE(receipt.value["last_check"].is_null());
  // The text stops in the middle of an object, so it cannot be parsed. The update has no WHERE
  // because the database holds just this one run.
  f.sql("UPDATE apply_runs SET receipt='{\"library\":'");
  EXPECT_TRUE(f("apply_receipt").value.is_null()) << "a stored text that cannot be read is no receipt";

  // A run left "running" by a quit reads as paused.
  f.sql("UPDATE apply_runs SET state='running', phase='verify'");
  status = f("apply_status");
  // The slot is empty, so no thread stands behind the stored "running"; the phase is passed on
  // unchanged.
  EXPECT_EQ(status.value["state"], "paused");
  EXPECT_EQ(status.value["phase"], "verify");
}

}  // namespace
}  // namespace lu::test
