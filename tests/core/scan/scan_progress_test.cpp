/*
 * Checks the figures a scan reports: live progress with its time estimate, the totals counted from
 * the job database, and the summary that joins those totals with a ledger report. The progress
 * tests set the counters of a ScanRun by hand and pass the current time in as an argument, so they
 * need no waiting. The totals tests store hand-made records first, because scan_totals counts what
 * the database holds. Snapshot, totals and summary each go through page_json, and the order of the
 * JSON keys is part of what is checked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/store/db.hpp"
#include "core/scan/scan_run.hpp"
#include "core/scan/scan_totals.hpp"
#include "core/base/diag_panic.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/scan.hpp"
#include "support/jobdb.hpp"

namespace lu::scan {
namespace {

using app::page_json;
using std::chrono::seconds;

// The elapsed time is held at zero when the clock reads earlier than the start. The rate must then
// be zero too, although 500 bytes were read, since there is no time to divide them by.
TEST(ScanProgress, SnapshotAtOrBeforeTheStartHasNoTimeAndNoRate) {
  ScanRun run;
  run.bytes_read = 500;
  for (auto now : {run.start, run.start - seconds(3)}) {
    ProgressSnapshot s = snapshot_progress(run, now);
    EXPECT_EQ(s.elapsed_secs, 0.0);
    EXPECT_EQ(s.read_rate, 0.0);
    EXPECT_FALSE(eta_secs(s));
  }
}

// The rate comes from bytes_read over the elapsed time, 400 / 4 s = 100, while the remaining work
// comes from bytes_seen. The two counters differ here so that mixing them up would change the
// result.
TEST(ScanProgress, EstimateNeedsTotalsTwoSecondsAReadRateAndNoGrowth) {
  ScanRun run;
  run.bytes_seen = 200;
  run.bytes_read = 400;
  ProgressSnapshot early = snapshot_progress(run, run.start + seconds(4));
  EXPECT_FALSE(early.files_total);
  EXPECT_FALSE(early.bytes_total);
  EXPECT_FALSE(eta_secs(early));  // no totals yet

  run.set_totals(10, 1000);
  ProgressSnapshot s = snapshot_progress(run, run.start + seconds(4));
  EXPECT_EQ(s.files_total, 10u);
  EXPECT_EQ(s.bytes_total, 1000u);
  EXPECT_DOUBLE_EQ(s.read_rate, 100.0);
  ASSERT_TRUE(eta_secs(s));
  EXPECT_DOUBLE_EQ(*eta_secs(s), 8.0);  // (1000 - 200) / 100

  // One millisecond short of two seconds: totals and a read rate are there, so only the short run
  // time withholds the estimate.
  EXPECT_FALSE(eta_secs(snapshot_progress(run, run.start + std::chrono::milliseconds(1999))));
  // With 1001 seen of 1000 counted, the remainder would be negative, and an unsigned subtraction
  // would wrap to a huge number. No estimate is given instead.
  run.bytes_seen = 1001;  // a file grew after it was counted
  EXPECT_FALSE(eta_secs(snapshot_progress(run, run.start + seconds(4))));
  ScanRun idle;
  idle.set_totals(1, 1000);
  EXPECT_FALSE(eta_secs(snapshot_progress(idle, idle.start + seconds(10))));  // nothing read yet
}

TEST(ScanProgress, JsonKeysInOrderWithNullsWhileUnknown) {
  ScanRun run;
  run.files_seen = 3;
  // The byte 0xFF is never valid UTF-8. In the JSON it becomes the replacement character U+FFFD,
  // the three bytes EF BF BD expected below.
  run.set_current_source("/photos/a\xff");
  auto j = page_json(snapshot_progress(run, run.start));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"files_seen", "files_read", "bytes_seen", "bytes_read", "current_source",
                                            "elapsed_secs", "read_rate", "files_total", "bytes_total", "eta_secs"}));
  EXPECT_EQ(j["files_seen"], 3);
  EXPECT_EQ(j["current_source"], "/photos/a\xEF\xBF\xBD");
  EXPECT_TRUE(j["files_total"].is_null());
  EXPECT_TRUE(j["bytes_total"].is_null());
  EXPECT_TRUE(j["eta_secs"].is_null());
}

TEST(ScanProgress, StopFlagCanBeTheSlotsOwn) {
  // The run refers to this flag rather than copying its value, so a stop set after construction is
  // seen. The flag must outlive the run, hence it is declared first.
  std::atomic<bool> slot_flag{false};
  ScanRun run(slot_flag);
  slot_flag = true;
  EXPECT_TRUE(run.stop.load());
  ScanRun own;
  EXPECT_FALSE(own.stop.load());
}

// Each test gets its own fresh job database, so counts start from zero.
class ScanTotalsTest : public ::testing::Test {
 protected:
  // Leaves the content keys and the ledger outcome unset; a test adds only those its case needs.
  FileRecord rec(std::int64_t source, std::string rel, std::string kind, std::uint64_t size) {
    FileRecord r;
    r.source_id = source;
    r.rel_path = std::move(rel);
    r.kind = std::move(kind);
    r.size = size;
    return r;
  }
  test::JobDb db;
};

TEST_F(ScanTotalsTest, EmptyJobCountsNothing) {
  auto t = scan_totals(db.conn, db.job);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->files, 0u);
  EXPECT_TRUE(t->by_kind.empty());
  EXPECT_TRUE(t->by_source.empty());
  EXPECT_EQ(t->skipped, 0u);
  EXPECT_EQ(t->unreadable, 0u);
  // With no files the JSON still holds an empty object here, not null.
  EXPECT_EQ(page_json(*t)["by_kind"], nlohmann::ordered_json::object());
}

TEST_F(ScanTotalsTest, CountsEveryColumnAndLeavesGoneSourcesOutOfBySource) {
  // Added in reverse alphabetical order, so the JSON check at the end can tell sorting by path
  // from insertion order.
  auto a = db.add_source("/b-photos");
  auto b = db.add_source("/a-photos");
  std::vector<FileRecord> rs;
  auto full = rec(a, "1.jpg", "photo", 100);
  full.blake3 = std::string(64, 'a');
  rs.push_back(full);
  auto light = rec(a, "2.mov", "video", 5000);
  light.light_key = "t" + std::string(64, 'b');
  rs.push_back(light);
  auto ph = rec(b, "3.heic", "photo", 7);
  ph.is_placeholder = true;
  ph.ledger = std::pair{LedgerOutcome::skipped, "cloud placeholder"};
  rs.push_back(ph);
  auto pkg = rec(b, "x.photoslibrary", "other", 0);
  pkg.is_package = true;
  pkg.ledger = std::pair{LedgerOutcome::skipped, "library package (not opened)"};
  rs.push_back(pkg);
  auto bad = rec(b, "4.png", "photo", 9);
  bad.ledger = std::pair{LedgerOutcome::unreadable, "read failed: x"};
  rs.push_back(bad);
  auto txt = rec(b, "n.txt", "other", 3);
  txt.ledger = std::pair{LedgerOutcome::skipped_non_media, "not media (.txt)"};
  rs.push_back(txt);
  auto c = db.add_source("/gone");
  rs.push_back(rec(c, "5.jpg", "photo", 1));
  ASSERT_TRUE(db::store_scanned_files(db.conn, db.job, rs));
  db.exec("UPDATE files SET best_date='2020-01-01 00:00:00' WHERE rel_path='1.jpg'");
  // With foreign keys enforced, the delete could be refused or take the file row with it.
  // Switching them off leaves a file whose source is gone: it counts among the 7 files, but
  // by_source adds up to 4 + 2 = 6.
  db.exec("PRAGMA foreign_keys=OFF; DELETE FROM sources WHERE path='/gone'; PRAGMA foreign_keys=ON;");

  auto t = scan_totals(db.conn, db.job);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->files, 7u);
  EXPECT_EQ(t->by_kind, (std::map<std::string, std::uint64_t>{{"other", 2}, {"photo", 4}, {"video", 1}}));
  EXPECT_EQ(t->by_source, (std::map<std::string, std::uint64_t>{{"/a-photos", 4}, {"/b-photos", 2}}));
  EXPECT_EQ(t->placeholders, 1u);
  EXPECT_EQ(t->packages, 1u);
  // The placeholder, the package and the non-media text file: both skipped and skipped_non_media
  // outcomes count.
  EXPECT_EQ(t->skipped, 3u);
  EXPECT_EQ(t->unreadable, 1u);
  EXPECT_EQ(t->undated, 3u);  // the light video, the unreadable png, the gone source's jpg
  EXPECT_EQ(t->bytes_total, 100u + 5000 + 7 + 0 + 9 + 3 + 1);
  // Only the file with a full BLAKE3 counts as hashed and only the light-keyed one as light. The
  // other 7 + 9 + 3 + 1 = 20 bytes are in neither sum.
  EXPECT_EQ(t->bytes_hashed, 100u);
  EXPECT_EQ(t->light_files, 1u);
  EXPECT_EQ(t->bytes_light, 5000u);
  EXPECT_EQ(t->takeout_linked, 0u);
  EXPECT_FALSE(t->complete);

  auto j = page_json(*t);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"files", "by_kind", "by_source", "placeholders", "packages", "skipped",
                                            "unreadable", "undated", "bytes_total", "bytes_hashed", "light_files",
                                            "bytes_light", "takeout_linked", "complete"}));
  EXPECT_EQ(j["by_source"].begin().key(), "/a-photos");
}

// Source paths keep their bytes; shown as text two of them may read alike, and then
// their counts add up instead of one replacing the other.
TEST_F(ScanTotalsTest, SourcePathsThatReadAsOneTextAddUpInTheJson) {
  auto a = db.add_source("/p\xFF");
  auto b = db.add_source("/p\xFE");
  std::vector<FileRecord> rs{rec(a, "1.jpg", "photo", 1), rec(a, "2.jpg", "photo", 1), rec(b, "1.jpg", "photo", 1)};
  ASSERT_TRUE(db::store_scanned_files(db.conn, db.job, rs));
  auto t = scan_totals(db.conn, db.job);
  ASSERT_TRUE(t) << t.error().text;
  // The map is keyed by the raw bytes, so the two paths stay apart until they are turned into
  // text.
  EXPECT_EQ(t->by_source, (std::map<std::string, std::uint64_t>{{"/p\xFE", 1}, {"/p\xFF", 2}}));
  auto j = page_json(*t);
  EXPECT_EQ(j["by_source"], nlohmann::ordered_json({{"/p\xEF\xBF\xBD", 3}}));
  // The JSON library throws on invalid UTF-8 when dumping, so this shows that no raw path byte got
  // through.
  EXPECT_NO_THROW((void)j.dump());
}

TEST(ScanTotalsCheck, ASummaryWhoseFiguresDoNotAddUpIsNeverWritten) {
  ScanTotals whole;
  whole.files = 10;
  whole.by_kind = {{"photo", 7}, {"video", 3}};
  whole.placeholders = 2;
  whole.light_files = 3;
  whole.bytes_total = 1000;
  whole.bytes_hashed = 600;
  whole.bytes_light = 400;
  // The figures sit exactly at their limits: 7 + 3 = 10 files and 600 + 400 = 1000 bytes. Equality
  // must pass, and one more is enough to break a rule.
  EXPECT_NO_THROW(check_totals(whole));
  struct Case {
    const char* what;
    void (*breach)(ScanTotals&);
  } cases[] = {
      {"a record without its kind", [](ScanTotals& t) { t.by_kind["video"] = 2; }},
      {"a kind counted twice", [](ScanTotals& t) { t.by_kind["other"] = 1; }},
      {"more placeholders than files", [](ScanTotals& t) { t.placeholders = 11; }},
      {"more undated than files", [](ScanTotals& t) { t.undated = 11; }},
      {"more bytes hashed than seen", [](ScanTotals& t) { t.bytes_hashed = 1001; }},
      {"bytes both hashed and light", [](ScanTotals& t) { t.bytes_light = 401; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one breach from hiding behind another.
    ScanTotals t = whole;
    c.breach(t);
    EXPECT_THROW(check_totals(t), diag::Panic) << c.what;
    // Stating that the scan is complete does not get round the check.
    EXPECT_THROW((void)make_summary(t, library::LedgerReport{}, true), diag::Panic) << c.what;
  }
}

// Without a given value the summary is complete when the ledger is; a given value wins in both
// directions, true over an incomplete ledger and false over a complete one.
TEST_F(ScanTotalsTest, SummaryCompletenessFollowsTheLedgerUnlessGiven) {
  auto s = db.add_source("/p");
  auto r = rec(s, "a.jpg", "photo", 1);
  ASSERT_TRUE(db::store_scanned_files(db.conn, db.job, std::vector<FileRecord>{r}));
  auto totals = scan_totals(db.conn, db.job);
  auto report = library::ledger_report(db.conn, db.job);
  ASSERT_TRUE(totals && report);
  ScanSummary missing = make_summary(*totals, *report, std::nullopt);
  EXPECT_FALSE(missing.ledger_complete);  // one file without an outcome
  EXPECT_FALSE(missing.summary.complete);
  EXPECT_TRUE(make_summary(*totals, *report, true).summary.complete);

  db.exec("INSERT INTO ledger(job_id, file_id, outcome, reason) SELECT job_id, id, 'kept', 'x' FROM files");
  // The earlier report does not follow the database, so it is read again after the outcomes are
  // inserted.
  report = library::ledger_report(db.conn, db.job);
  ASSERT_TRUE(report);
  ScanSummary done = make_summary(*totals, *report, std::nullopt);
  EXPECT_TRUE(done.ledger_complete);
  EXPECT_TRUE(done.summary.complete);
  EXPECT_FALSE(make_summary(*totals, *report, false).summary.complete);

  auto j = page_json(done);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"summary", "ledger", "ledger_complete"}));
  std::vector<std::string> ledger_keys;
  for (auto it = j["ledger"].begin(); it != j["ledger"].end(); ++it) ledger_keys.push_back(it.key());
  EXPECT_EQ(ledger_keys, (std::vector<std::string>{"files", "with_outcome", "missing", "duplicated", "orphaned",
                                                   "dangling_targets", "by_outcome", "metadata_enriched",
                                                   "enriched_inconsistent", "copies_without_hash"}));
  EXPECT_EQ(j["ledger"]["by_outcome"]["kept"], 1);
}

}  // namespace
}  // namespace lu::scan
