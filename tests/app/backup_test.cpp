// The backup's commands through the dispatcher: the proposal and check of a folder, a
// copy and a check run from start to "backup-done" and "gate-changed", the history, the
// refusals of the start in their order, a stopped run and one that fails on its thread.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "core/proof/backup_records.hpp"
#include "core/store/hashio.hpp"
#include "core/store/settings.hpp"
#include "src/commands/backup.hpp"
#include "support/tmpfs_disk.hpp"

namespace lu::app {
namespace {
namespace fs = std::filesystem;
using test::Json;

// Runs the backup commands against a small library and a scratch disk, and checks both the direct
// answers and the events that follow. The fixture writes photos and manifests and stores the
// library's path before a test sends its first command. A start answers at once and the outcome
// arrives in the host's event list, so a test waits there for the closing pair of events. Where
// only a running job matters, a JobRun is put in a slot by hand.
struct BackupApp : test::AppFixture {
  fs::path library = dir / "Library";
  test::TmpfsDisk disk{dir / "disk"};
  std::vector<std::string> names;

  // With finished false the SHA-256 manifest is left out, which is what the commands then refuse
  // as library_not_finished.
  explicit BackupApp(int files = 5, bool finished = true) {
    std::string b3, sha;
    for (int i = 0; i < files; ++i) {
      // The month must stay one digit, as the name puts a 0 before it: i = 0 gives
      // 2024/2024-01/p0.jpg, i = 8 gives 2024-09, and i = 9 wraps to 2024-01, where p9.jpg is
      // still unique.
      std::string name = "2024/2024-0" + std::to_string(1 + i % 9) + "/p" + std::to_string(i) + ".jpg";
      test::write_file(library / name, "photo " + std::to_string(i));
      auto d = hashio::hash_file_uncached(library / name, true).value();
      b3 += d.blake3 + "  " + name + "\n";
      sha += *d.sha256 + "  " + name + "\n";
      names.push_back(name);
    }
    test::write_file(library / "bagit.txt", "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n");
    test::write_file(library / "manifest-blake3.txt", b3);
    if (finished) test::write_file(library / "manifest-sha256.txt", sha);
    auto db = lock_db(*state).value();
    settings::set(*db, state->job_id, "library", library.string()).value();
  }
  // The events since the `from`th, once "gate-changed" followed a "backup-done".
  std::vector<std::pair<std::string, Json>> wait_for_end(std::size_t from = 0) {
    // Looks at a fresh copy of the list every 10 ms, for at least 12000 x 10 ms = two minutes.
    // done starts false on each pass, so the order is tested within one copy: a gate-changed ahead
    // of the backup-done does not end the wait.
    for (int i = 0; i < 12000; ++i) {
      auto ev = host.events();
      bool done = false;
      for (std::size_t k = from; k < ev.size(); ++k) {
        if (ev[k].first == "backup-done") done = true;
        // The slice runs to the end of this copy. Callers that count back from its end rely on
        // gate-changed being the last event sent.
        if (done && ev[k].first == "gate-changed") return {ev.begin() + from, ev.end()};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no backup-done and gate-changed";
    return {};
  }
  // Finds the first payload under that name, so for backup-progress it is the run's opening
  // report. The string "none" marks an absent event, because null is a real payload of
  // gate-changed.
  static Json payload_of(const std::vector<std::pair<std::string, Json>>& ev, const std::string& name) {
    for (const auto& [n, p] : ev)
      if (n == name) return p;
    return Json("none");
  }
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would go on without its disk.
#define REQUIRE_DISK(f) \
  if (!(f).disk.mounted()) GTEST_SKIP() << (f).disk.why()

TEST(BackupCommands, ACopyThenACheckFromStartToTheirEvents) {
  BackupApp f;
  REQUIRE_DISK(f);
  // An empty disk: the backup gets a folder of its own on it.
  auto check = f("backup_check_target", Json{{"path", "  " + f.disk.path().string() + " "}});
  ASSERT_TRUE(check.ok()) << check.error();
  // The spaces around the path are gone, and the new folder is named after the library: Library
  // gives Library Backup.
  EXPECT_EQ(check.value.dump(),
            Json({{"folder", (f.disk / "Library Backup").string()}, {"ok", true}, {"refused", nullptr}}).dump());
  const std::string folder = check.value["folder"];

  EXPECT_EQ(f("backup_status").value, nullptr);
  auto started = f("start_backup", Json{{"path", " " + folder + "\n"}});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value, nullptr);
  auto ev = f.wait_for_end();
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev.front().first, "backup-progress");
  EXPECT_EQ(ev.front().second["state"], "running");
  EXPECT_EQ(ev.front().second["phase"], "copy");
  EXPECT_EQ(ev[ev.size() - 3].second["state"], "done");
  EXPECT_EQ(ev[ev.size() - 3].second["phase"], "done");
  EXPECT_EQ(ev[ev.size() - 2].first, "backup-done");
  EXPECT_EQ(ev.back().first, "gate-changed");
  EXPECT_EQ(ev.back().second, nullptr);
  Json done = ev[ev.size() - 2].second;
  EXPECT_EQ(done["kind"], "create");
  EXPECT_EQ(done["cancelled"], false);
  EXPECT_EQ(done["error"], nullptr);
  EXPECT_EQ(done["record"]["result"], "ok");
  // Five photos plus bagit.txt and the two manifests: 5 + 3 = 8 files. The check further down
  // counts only the five photos in ok_files.
  EXPECT_EQ(done["record"]["files"], f.names.size() + 3);
  EXPECT_EQ(done["record"]["copied"], f.names.size() + 3);
  EXPECT_EQ(done["record"]["path"], folder);
  for (const auto& name : f.names) EXPECT_EQ(test::read_file(fs::path(folder) / name), test::read_file(f.library / name));
  // Right after the end: no status, and a new start is not refused as running.
  EXPECT_EQ(f("backup_status").value, nullptr);

  // The same folder is proposed again once it holds the backup.
  auto again = f("backup_check_target", Json{{"path", folder}});
  // The folder itself comes back, not another Library Backup inside it.
  EXPECT_EQ(again.value["folder"], folder);
  EXPECT_EQ(again.value["ok"], true);

  // Taken before the start, so that the first run's backup-done and gate-changed, still in the
  // list, cannot end this wait.
  std::size_t seen = f.host.events().size();
  ASSERT_EQ(f("start_backup_verify", Json{{"path", folder}}).value, nullptr);
  auto checked = f.wait_for_end(seen);
  Json vdone = BackupApp::payload_of(checked, "backup-done");
  EXPECT_EQ(vdone["kind"], "verify");
  EXPECT_EQ(vdone["record"]["result"], "ok");
  EXPECT_EQ(vdone["record"]["ok_files"], f.names.size());
  EXPECT_EQ(BackupApp::payload_of(checked, "backup-progress")["phase"], "verify");

  auto records = f("backup_records");
  ASSERT_TRUE(records.ok()) << records.error();
  ASSERT_EQ(records.value.size(), 2u);
  EXPECT_EQ(records.value[0]["kind"], "verify");
  EXPECT_EQ(records.value[1]["kind"], "create");
  EXPECT_EQ(records.value[1].dump(), done["record"].dump());
}

// The order shows where two reasons hold at once: a relative path wins over a running backup, a
// running backup over a scan, and inside_library over same_volume, since a folder in the library
// is on the library's disk too.
TEST(BackupCommands, TheRefusalsOfTheStartInTheirOrder) {
  BackupApp f;
  // Paired only with the cases where a job runs. Their answers come ahead of those about the
  // folder, so this test needs no mounted disk.
  const std::string good = (f.disk / "B").string();
  struct Case {
    std::string name;
    std::function<void()> arrange, undo;
    std::string path;
    std::string want;
  } cases[] = {
      {"a relative path, before any lock", [&] { *f.state->slot(JobKind::backup).lock() = std::make_shared<JobRun>(); },
       [&] { empty_slot(f.state->slot(JobKind::backup)); }, "photos/B", "not_absolute"},
      {"blank", [] {}, [] {}, "   ", "not_absolute"},
      {"a backup runs, even beside a scan",
       [&] {
         *f.state->slot(JobKind::scan).lock() = std::make_shared<JobRun>();
         *f.state->slot(JobKind::backup).lock() = std::make_shared<JobRun>();
       },
       [&] {
         empty_slot(f.state->slot(JobKind::scan));
         empty_slot(f.state->slot(JobKind::backup));
       },
       good, "backup_running"},
      {"a scan runs", [&] { *f.state->slot(JobKind::scan).lock() = std::make_shared<JobRun>(); },
       [&] { empty_slot(f.state->slot(JobKind::scan)); }, good, "busy"},
      {"a build runs", [&] { *f.state->slot(JobKind::apply).lock() = std::make_shared<JobRun>(); },
       [&] { empty_slot(f.state->slot(JobKind::apply)); }, good, "busy"},
      {"an analysis runs", [&] { *f.state->slot(JobKind::analysis).lock() = std::make_shared<JobRun>(); },
       [&] { empty_slot(f.state->slot(JobKind::analysis)); }, good, "busy"},
      {"the library's own disk", [] {}, [] {}, (f.dir / "Backup").string(), "same_volume"},
      {"inside the library", [] {}, [] {}, (f.library / "B").string(), "inside_library"},
      {"the root", [] {}, [] {}, "/", "volume_root"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Copy and check are refused alike, so each case is put to both. EXPECT goes on after a
    // failure, so undo still empties the slots for the next case.
    for (const char* command : {"start_backup", "start_backup_verify"}) {
      auto got = f(command, Json{{"path", c.path}});
      EXPECT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.want) << command;
    }
    c.undo();
  }
  EXPECT_FALSE(fs::exists(f.dir / "Backup"));
  EXPECT_EQ(f("backup_check_target", Json{{"path", "photos"}}).error(), "not_absolute");
  EXPECT_EQ(f("cancel_backup").value, false);

  // Two cancels of one run both answer true.
  *f.state->slot(JobKind::backup).lock() = std::make_shared<JobRun>();
  EXPECT_EQ(f("cancel_backup").value, true);
  EXPECT_EQ(f("cancel_backup").value, true);
  empty_slot(f.state->slot(JobKind::backup));
}

TEST(BackupCommands, NoLibraryOrOneNotFinished) {
  BackupApp f(2, false);
  auto check = f("backup_check_target", Json{{"path", " /somewhere/B "}});
  ASSERT_TRUE(check.ok());
  // The same reason reaches the caller in two ways: here in refused, within a successful answer,
  // and from start_backup as the error.
  EXPECT_EQ(check.value.dump(),
            Json({{"folder", "/somewhere/B"}, {"ok", false}, {"refused", "library_not_finished"}}).dump());
  EXPECT_EQ(f("start_backup", Json{{"path", "/somewhere/B"}}).error(), "library_not_finished");
  {
    auto db = lock_db(*f.state).value();
    db->exec("DELETE FROM settings WHERE key='library'").value();
  }
  EXPECT_EQ(f("backup_check_target", Json{{"path", "/somewhere/B"}}).value["refused"], "no_library");
  EXPECT_EQ(f("start_backup", Json{{"path", "/somewhere/B"}}).error(), "no_library");
  auto records = f("backup_records");
  ASSERT_TRUE(records.ok()) << records.error();
  EXPECT_EQ(records.value, Json::array());
}

// The job's end on its own thread, run here: a stop raised before the first file, and a
// folder refused when the run begins.
TEST(BackupCommands, AStoppedRunAndOneThatFailsOnItsThread) {
  BackupApp f;
  REQUIRE_DISK(f);
  auto run = std::make_shared<JobRun>();
  run->stop = true;
  *f.state->slot(JobKind::backup).lock() = run;
  // run_job works on the calling thread and has sent the last event when it returns, so no wait is
  // needed. The last argument of backup_job picks a copy (false) or a check (true).
  commands::run_job(f.host, JobKind::backup, run,
                    commands::backup_job(f.state->data_roots, f.state->db_path, f.state->job_id,
                                         (f.disk / "B").string(), false));
  auto ev = f.host.events();
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev[ev.size() - 3].second["state"], "cancelled");
  EXPECT_EQ(ev[ev.size() - 3].second["phase"], "done");
  EXPECT_EQ(ev[ev.size() - 2].first, "backup-done");
  // The event carries no record for a stopped run, yet the history read below holds one with the
  // result cancelled.
  EXPECT_EQ(ev[ev.size() - 2].second.dump(),
            Json({{"kind", "create"}, {"record", nullptr}, {"cancelled", true}, {"error", nullptr}}).dump());
  EXPECT_EQ(ev.back().first, "gate-changed");
  EXPECT_FALSE(is_running(*f.state, JobKind::backup));
  EXPECT_EQ(f("backup_status").value, nullptr);
  auto records = f("backup_records").value;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["result"], "cancelled");

  std::size_t seen = f.host.events().size();
  run = std::make_shared<JobRun>();
  *f.state->slot(JobKind::backup).lock() = run;
  commands::run_job(f.host, JobKind::backup, run,
                    commands::backup_job(f.state->data_roots, f.state->db_path, f.state->job_id,
                                         (f.dir / "Backup").string(), true));
  ev = f.host.events();
  // Only the closing pair is added, with no progress report: the folder lies on the library's own
  // disk and is refused as the run begins. The indexing below relies on this exact count.
  ASSERT_EQ(ev.size(), seen + 2);
  EXPECT_EQ(ev[seen].second.dump(),
            Json({{"kind", "verify"}, {"record", nullptr}, {"cancelled", false}, {"error", "same_volume"}}).dump());
  EXPECT_EQ(ev[seen + 1].first, "gate-changed");
  EXPECT_EQ(f("backup_records").value.size(), 1u);
}

}  // namespace
}  // namespace lu::app
