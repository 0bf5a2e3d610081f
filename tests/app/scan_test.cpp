// The scan commands and the scan job through the dispatcher: refusals, the run to
// "scan-done" with its summary and ledger, cancel, a failing job, and a rescan that
// reads nothing.
#include "src/commands/scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app_fixture.hpp"
#include "core/store/diagnostics_log.hpp"
#include "core/store/srcio.hpp"
#include "support/media_fixtures.hpp"
#include "support/sparse_zip.hpp"

namespace lu::app {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;
using test::Json;

template <class T>
void poison(Poisonable<T>& p) {
  try {
    auto g = p.lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

using Events = std::vector<std::pair<std::string, Json>>;

// Waits for one of the final events `ends` (by default a scan's) among the events from
// index `from` on; answers those events up to and including it.
Events wait_for_end(test::FakeHost& host, std::size_t from = 0, std::chrono::seconds limit = std::chrono::seconds(300),
                    std::initializer_list<const char*> ends = {"scan-done", "scan-error"}) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    auto all = host.events();
    for (std::size_t k = from; k < all.size(); ++k) {
      if (std::find(ends.begin(), ends.end(), all[k].first) != ends.end()) {
        return Events(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(k) + 1);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the job never ended");
}

const Json* last_event(const Events& events, const std::string& name) {
  const Json* out = nullptr;
  for (const auto& [n, p] : events) {
    if (n == name) out = &p;
  }
  return out;
}

TEST(ScanCommands, StartScanRefusalsInTheirOrder) {
  AppFixture f;
  EXPECT_EQ(f("start_scan").error(), "Add a folder first.");
  EXPECT_EQ(f("scan_running").value, false);
  EXPECT_EQ(f("cancel_scan").value, false);

  auto photos = f.dir / "p";
  fs::create_directories(photos);
  ASSERT_TRUE(f("add_source", Json{{"path", photos.string()}}).ok());

  struct Case {
    JobSlot* slot;
    const char* text;
  } cases[] = {
      {&f.state->slot(JobKind::backup), "The backup is still running. Wait for it or cancel it."},
      {&f.state->slot(JobKind::apply), "The library is being built. Pause it first."},
      {&f.state->slot(JobKind::analysis), "The photos are still being compared. Wait for it to finish or cancel it."},
      {&f.state->slot(JobKind::scan), "A scan is already running."},
  };
  // Filled one after another: each later (earlier-tested) slot takes over the answer.
  for (const auto& c : cases) {
    *c.slot->lock() = std::make_shared<JobRun>();
    EXPECT_EQ(f("start_scan").error(), c.text);
  }
  EXPECT_EQ(f("scan_running").value, true);
  EXPECT_EQ(f("cancel_scan").value, true);
  EXPECT_EQ(f("cancel_scan").value, true);  // still ending: true again
  for (const auto& c : cases) empty_slot(*c.slot);

  poison(f.state->db);
  EXPECT_EQ(f("start_scan").error(), "The database is unavailable after an error. Restart Lumbra.");
  EXPECT_EQ(f("scan_running").value, false);  // the refused start left the slot empty

  poison(f.state->slot(JobKind::scan));
  auto poisoned = f("start_scan");
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(poisoned.code, "unavailable");
  EXPECT_EQ(f("scan_running").value, false);
  EXPECT_EQ(f("cancel_scan").value, false);
}

TEST(ScanCommands, ScanEndsWithDoneAfterItsLastProgressAndRecordsTheLedger) {
  AppFixture f;
  auto photos = f.dir / "Photos";
  std::string jpeg = test::make_jpeg(10, 10);
  test::write_file(photos / "a.jpg", jpeg);
  test::write_file(photos / "copy/a.jpg", jpeg);
  test::write_file(photos / "b.jpg", test::make_jpeg(11, 11));
  test::write_file(photos / "notes.txt", "hi");
  ASSERT_TRUE(f("add_source", Json{{"path", photos.string()}}).ok());
  EXPECT_TRUE(f("scan_summary").value.is_null());  // no record yet

  ASSERT_EQ(f("start_scan").value, nullptr);
  auto events = wait_for_end(f.host);
  ASSERT_EQ(events.back().first, "scan-done") << events.back().second.dump();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].first, "scan-progress");
  EXPECT_EQ(f("scan_running").value, false);  // emptied before the final event

  const Json& progress = events[events.size() - 2].second;
  EXPECT_EQ(progress["files_seen"], 4);
  EXPECT_EQ(progress["files_read"], 3);
  EXPECT_EQ(progress["files_total"], 4);
  EXPECT_EQ(progress["current_source"], fs::canonical(photos).string());

  const Json& done = events.back().second;
  EXPECT_EQ(done["summary"]["files"], 4);
  EXPECT_EQ(done["summary"]["complete"], true);
  EXPECT_EQ(done["summary"]["skipped"], 1);
  EXPECT_EQ(done["ledger"]["by_outcome"], (Json{{"duplicate_of", 1}, {"kept", 2}, {"skipped_non_media", 1}}));
  EXPECT_EQ(done["ledger_complete"], true);
  EXPECT_EQ(f("scan_summary").value, done);
  EXPECT_EQ(read_record(f.state->last_scan_complete), std::optional<bool>(true));

  auto sources = f("list_sources").value;
  EXPECT_EQ(sources[0]["files"], 4);

  // Side-store files of the run are left in the side folder.
  EXPECT_TRUE(fs::exists(f.data() / "side" / ("side-" + std::to_string(f.state->job_id) + "-0.pack.lu-scratch")));
}

// A source that holds the data folder (a home folder): the data folder the state holds
// is reported and never walked, whatever the environment says now. A relative
// XDG_DATA_HOME, which setup ignores, must not move the skip elsewhere.
TEST(ScanCommands, TheDataFolderInsideASourceIsNotWalked) {
  AppFixture f;
  test::write_file(f.dir / "Photos" / "a.jpg", test::make_jpeg(10, 10));
  test::write_file(f.data() / "thumbs" / "1.jpg", test::make_jpeg(12, 12));
  test::write_file(f.dir / "rel" / "lumbra" / "keep.jpg", test::make_jpeg(13, 13));
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  std::optional<std::string> saved = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
  ::setenv("XDG_DATA_HOME", "rel", 1);
  ASSERT_TRUE(f("add_source", Json{{"path", f.dir.path().string()}}).ok());
  ASSERT_EQ(f("start_scan").value, nullptr);
  auto events = wait_for_end(f.host);
  saved ? (void)::setenv("XDG_DATA_HOME", saved->c_str(), 1) : (void)::unsetenv("XDG_DATA_HOME");
  ASSERT_EQ(events.back().first, "scan-done") << events.back().second.dump();
  const Json& done = events.back().second;
  EXPECT_EQ(done["ledger"]["by_outcome"]["kept"], 2) << "Photos/a.jpg and rel/lumbra/keep.jpg only: " << done.dump();
  EXPECT_EQ(done["summary"]["files"], 3) << "the data folder counts as one skipped entry: " << done.dump();
}

TEST(ScanCommands, StoppedScanEndsDoneButIncompleteAndLeavesTheLedgerAlone) {
  AppFixture f;
  auto photos = f.dir / "Photos";
  test::write_file(photos / "a.jpg", test::make_jpeg());
  ASSERT_TRUE(f("add_source", Json{{"path", photos.string()}}).ok());
  // A first, complete scan: the ledger is complete from then on. It starts the analysis;
  // wait for that to end too, or its events could come after the second run's.
  ASSERT_EQ(f("start_scan").value, nullptr);
  ASSERT_EQ(wait_for_end(f.host).back().first, "scan-done");
  wait_for_end(f.host, 0, std::chrono::seconds(300), {"analysis-done", "analysis-error"});

  // A second run whose stop flag is raised before it starts (as by cancel_scan).
  auto run = std::make_shared<ScanSlotRun>();
  *f.state->slot(JobKind::scan).lock() = run;
  EXPECT_EQ(f("cancel_scan").value, true);
  auto sources = db::list_sources(**lock_db(*f.state), f.state->job_id).value();
  test::FakeHost& host = f.host;
  std::size_t before = host.events().size();
  commands::run_scan_job(host, {{f.state->job_ref(), sources}, run});
  auto events = host.events();
  ASSERT_GT(events.size(), before);
  EXPECT_EQ(events.back().first, "scan-done");
  EXPECT_EQ(events.back().second["summary"]["complete"], false);
  EXPECT_EQ(events.back().second["ledger_complete"], true);
  EXPECT_EQ(f("scan_running").value, false);
  EXPECT_EQ(read_record(f.state->last_scan_complete), std::optional<bool>(false));
  // scan_summary reports the last scan of this process, not the ledger.
  EXPECT_EQ(f("scan_summary").value["summary"]["complete"], false);
  // After a restart (no scan in this process) it reports the ledger.
  write_record(f.state->last_scan_complete, std::optional<bool>());
  EXPECT_EQ(f("scan_summary").value["summary"]["complete"], true);
}

// A cancel ends the read of the file being read, however large, within a chunk: a
// 256 GiB file or zip member (sparse, so the test writes next to nothing) is not read
// to its end, and nothing of it is recorded.
TEST(ScanCommands, CancelEndsTheReadOfALargeFileAndRecordsNothingOfIt) {
  constexpr std::uint64_t kHuge = 256ull << 30;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a plain file",
       [](const fs::path& dir) {
         test::write_file(dir / "huge.jpg", "");
         fs::resize_file(dir / "huge.jpg", kHuge);
       }},
      {"a zip member",
       [](const fs::path& dir) {
         ASSERT_TRUE(test::write_sparse_zip(dir / "takeout-20200101T000000Z-001.zip",
                                            {{"Takeout/Google Photos/Trip/huge.jpg", "\xff\xd8", kHuge, "\xff\xd9"}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFixture f;
    auto photos = f.dir / "Photos";
    test::write_file(photos / "a.jpg", test::make_jpeg());
    c.make(photos);
    ASSERT_TRUE(f("add_source", Json{{"path", photos.string()}}).ok());
    const std::uint64_t before = srcio::bytes_read.load();
    ASSERT_EQ(f("start_scan").value, nullptr);
    // The large file is being read once more bytes came in than the small one holds.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (srcio::bytes_read.load() - before < (64u << 20) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(srcio::bytes_read.load() - before, 64u << 20) << "the large file was never read";
    const std::uint64_t at_cancel = srcio::bytes_read.load();
    EXPECT_EQ(f("cancel_scan").value, true);
    auto events = wait_for_end(f.host, 0, std::chrono::seconds(60));
    EXPECT_EQ(events.back().first, "scan-done");
    EXPECT_EQ(events.back().second["summary"]["complete"], false);
    // A chunk or two after the cancel, not the rest of the file.
    EXPECT_LT(srcio::bytes_read.load() - at_cancel, 64u << 20);
    auto conn = lock_db(*f.state);
    auto st = (*conn)->prepare("SELECT count(*) FROM files WHERE size=?1").value();
    st.bind(1, static_cast<std::int64_t>(kHuge));
    std::int64_t rows = -1;
    ASSERT_TRUE(st.each_row([&](sqlite::Statement& row) { rows = row.int64(0).value_or(-1); }));
    EXPECT_EQ(rows, 0) << "the cancelled read recorded the file";
  }
}

// Every scan makes a pair of side files; one that stores nothing in it (files on a fast
// local disk are never kept there, and a rescan of unchanged files reads none) removes
// it when it ends, so repeated scans leave no pile of empty pairs.
TEST(ScanCommands, ScansThatStoreNothingLeaveNoSideFiles) {
  AppFixture f;
  auto photos = f.dir / "Photos";
  test::write_file(photos / "a.jpg", test::make_jpeg());
  ASSERT_TRUE(f("add_source", Json{{"path", photos.string()}}).ok());
  auto side = f.data() / "side";
  auto side_files = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(side)) ++n;
    return n;
  };
  for (int scan = 0; scan < 3; ++scan) {
    std::size_t from = f.host.events().size();
    ASSERT_EQ(f("start_scan").value, nullptr);
    ASSERT_EQ(wait_for_end(f.host, from).back().first, "scan-done");
    // The side files are dealt with after the final event, as the job's last step; the
    // analysis the scan starts must end before the next scan may start.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((f("scan_running").value == true || f("analysis_running").value == true) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (side_files() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(side_files(), 0u);
}

TEST(ScanCommands, AJobThatCannotOpenItsDatabaseEndsWithScanError) {
  AppFixture f;
  test::TempDir logs;
  diagnostics::testing::reset_sink();
  diagnostics::set_sink(logs.path(), std::nullopt);
  auto run = std::make_shared<ScanSlotRun>();
  *f.state->slot(JobKind::scan).lock() = run;
  std::vector<db::SourceRow> sources{{1, db::SourceKind::folder, f.dir.path().native(), false}};
  fs::path outside = "/proc/lumbra-cannot-be-here.db";
  commands::run_scan_job(f.host, {{db::JobRef{f.state->data_roots, outside, f.state->job_id}, sources}, run});
  diagnostics::testing::reset_sink();
  auto events = f.host.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].first, "scan-progress");
  ASSERT_EQ(events.back().first, "scan-error");
  std::string text = events.back().second.get<std::string>();
  EXPECT_FALSE(text.empty());
  EXPECT_FALSE(text.starts_with("scan: "));
  EXPECT_EQ(f("scan_running").value, false);
  EXPECT_FALSE(read_record(f.state->last_scan_complete));
  std::string log = test::read_file(logs / "lumbra.log");
  EXPECT_NE(log.find("ERROR"), std::string::npos);
  EXPECT_NE(log.find("scan: "), std::string::npos) << log;
}

// Tens of thousands of files through the commands: every file recorded, the ledger
// complete with one duplicate per copy, and a rescan that reads nothing.
TEST(ScanEndToEnd, TwentyThousandFilesWithCopiesAndARescanThatReadsNothing) {
  AppFixture f;
  auto photos = f.dir / "Library";
  constexpr int kFiles = 20000;
  constexpr int kCopies = 2000;  // every tenth file has an identical copy elsewhere
  for (int i = 0; i < kFiles; ++i) {
    std::string body = "photo body number " + std::to_string(i);
    auto name = photos / ("year" + std::to_string(2000 + i % 20)) / ("event" + std::to_string(i % 97)) /
                ("IMG_" + std::to_string(i) + ".jpg");
    test::write_file(name, body);
    if (i % 10 == 0) test::write_file(photos / "copies" / ("copy_" + std::to_string(i) + ".jpg"), body);
  }
  test::make_zip(f.dir / "takeout-20200101.zip", {{"Takeout/Google Photos/Trip/x.jpg", "photo body number 7"}});
  ASSERT_TRUE(f("add_source", Json{{"path", photos.string()}}).ok());
  ASSERT_TRUE(f("add_source", Json{{"path", (f.dir / "takeout-20200101.zip").string()}}).ok());

  ASSERT_EQ(f("start_scan").value, nullptr);
  auto events = wait_for_end(f.host);
  ASSERT_EQ(events.back().first, "scan-done") << events.back().second.dump();
  const Json& done = events.back().second;
  const std::uint64_t total = kFiles + kCopies + 1;
  EXPECT_EQ(done["summary"]["files"], total);
  EXPECT_EQ(done["summary"]["by_kind"]["photo"], total);
  EXPECT_EQ(done["summary"]["complete"], true);
  EXPECT_EQ(done["ledger_complete"], true);
  EXPECT_EQ(done["ledger"]["by_outcome"]["kept"], kFiles);
  EXPECT_EQ(done["ledger"]["by_outcome"]["duplicate_of"], kCopies + 1);
  EXPECT_EQ(done["ledger"]["dangling_targets"], 0);
  const Json* progress = last_event(events, "scan-progress");
  ASSERT_TRUE(progress);
  EXPECT_EQ((*progress)["files_read"], total);

  // The duplicate in the zip points at the first file of its group by its label.
  {
    auto db = lock_db(*f.state);
    auto st = (*db)->prepare(
        "SELECT l.target_path FROM ledger l JOIN files f ON f.id=l.file_id WHERE f.zip_entry=?1");
    st.value().bind(1, std::string("Takeout/Google Photos/Trip/x.jpg"));
    ASSERT_TRUE(st->step().value_or(false));
    EXPECT_EQ(st->text(0), (fs::canonical(photos) / "year2007/event7/IMG_7.jpg").string());
  }

  test::wait_for_analysis_end(f.host);  // the complete scan started the analysis
  std::size_t seen = f.host.events().size();
  ASSERT_EQ(f("start_scan").value, nullptr);
  auto second = wait_for_end(f.host, seen);
  ASSERT_FALSE(second.empty());
  ASSERT_EQ(second.back().first, "scan-done");
  const Json* last = last_event(second, "scan-progress");
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["files_read"], 0);
  EXPECT_EQ((*last)["bytes_read"], 0);
  EXPECT_EQ((*last)["files_seen"], total);
  EXPECT_EQ(second.back().second["summary"]["files"], total);
  EXPECT_EQ(second.back().second["ledger_complete"], true);
}

}  // namespace
}  // namespace lu::app
