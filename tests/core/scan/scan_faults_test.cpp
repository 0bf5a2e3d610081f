// A scan whose source reads and folder listings fail, one call at a time: the scan never
// records a key of bytes it did not read, its ledger adds up, and a rerun finds every
// file of a scan that never failed.
#include "core/scan/scan_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/store/db.hpp"
#include "support/fault_fs.hpp"
#include "support/jobdb.hpp"
#include "support/media_fixtures.hpp"

namespace lu::scan {
namespace {

namespace fs = std::filesystem;
using test::FailureLoop;
using test::FsFault;
using test::FsOp;

std::multiset<std::string> rows_of(db::Connection& conn, const char* sql) {
  std::multiset<std::string> out;
  auto st = conn.prepare(sql);
  EXPECT_TRUE(st) << st.error().text;
  while (st && st->step().value_or(false)) out.insert(st->is_null(0) ? "NULL" : st->text(0).value_or(""));
  return out;
}

// What a scan leaves for people: each file with its key and its ledger outcome.
std::multiset<std::string> outcomes(db::Connection& conn) {
  return rows_of(conn,
                 "SELECT f.rel_path || ' ' || f.zip_entry || ' ' || coalesce(f.blake3, '-') || ' ' ||"
                 " coalesce(l.outcome, '-') || ' ' || coalesce(l.target_path, '-')"
                 " FROM files f LEFT JOIN ledger l ON l.file_id = f.id");
}

// Each file's content key ("NULL" when none), by rel_path and zip entry.
std::map<std::string, std::string> keys(db::Connection& conn) {
  std::map<std::string, std::string> out;
  auto st = conn.prepare("SELECT rel_path || ' ' || zip_entry, blake3 FROM files");
  EXPECT_TRUE(st) << st.error().text;
  while (st && st->step().value_or(false)) out[st->text(0).value_or("")] = st->is_null(1) ? "NULL" : st->text(1).value_or("");
  return out;
}

void expect_ledger_adds_up(db::Connection& conn) {
  EXPECT_EQ(rows_of(conn, "PRAGMA integrity_check"), std::multiset<std::string>{"ok"});
  EXPECT_TRUE(rows_of(conn, "SELECT file_id FROM ledger GROUP BY file_id HAVING count(*) > 1").empty());
  // A duplicate points at a kept file of the same content.
  EXPECT_TRUE(rows_of(conn,
                      "SELECT l.file_id FROM ledger l JOIN files d ON d.id = l.file_id"
                      " LEFT JOIN files k ON k.id = l.target_file_id"
                      " WHERE l.outcome = 'duplicate_of' AND (k.id IS NULL OR k.blake3 IS NOT d.blake3)")
                  .empty());
}

class ScanFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string a = test::make_jpeg(40, 30), b = test::make_jpeg(16, 16);
    test::write_file(src / "2019/a.jpg", a);
    test::write_file(src / "2019/copy of a.jpg", a);
    test::write_file(src / "2020/b.jpg", b);
    test::write_file(src / "notes.txt", "hello");
    test::make_zip(src / "takeout-001.zip", {{"Takeout/Google Photos/Trip/c.jpg", test::make_jpeg(24, 24)}});
  }
  Result<ScanTotals> scan(test::JobDb& db) {
    auto sources = db::list_sources(db.conn, db.job);
    if (!sources) return fail(sources.error());
    ScanOptions o;
    o.pool_threads = 2;
    ScanRun run;
    return run_scan(db.conn, db.job, *sources, o, run);
  }
  test::TempDir src;
};

TEST_F(ScanFaults, FailedReadsAndListingsNeverLeaveFalseKeysAndARerunFindsEveryFile) {
  std::multiset<std::string> clean;
  std::map<std::string, std::string> clean_keys;
  {
    test::JobDb db;
    db.add_source(src.path().native());
    ASSERT_TRUE(scan(db));
    clean = outcomes(db.conn);
    clean_keys = keys(db.conn);
    ASSERT_EQ(clean.size(), 5u);
  }
  const FsFault faults[] = {
      {.op = FsOp::read, .err = EIO},
      {.op = FsOp::read, .short_read = true},
      {.op = FsOp::list, .err = EIO},
      {.op = FsOp::open, .err = EMFILE},
  };
  for (const FsFault& fault : faults) {
    std::optional<test::JobDb> db;
    Result<ScanTotals> answer;
    int met = test::for_each_failure(
        fault, FailureLoop{
                   .setup =
                       [&] {
                         db.emplace();
                         db->add_source(src.path().native());
                       },
                   .run = [&] { answer = scan(*db); },
                   .check =
                       [&](int k, bool fired) {
                         SCOPED_TRACE(test::op_name(fault.op) + " #" + std::to_string(k) +
                                      (fault.short_read ? " (short)" : ""));
                         expect_ledger_adds_up(db->conn);
                         if (fault.short_read || !fired) {
                           // A short read is no failure: the scan reads on.
                           ASSERT_TRUE(answer) << answer.error().text;
                           EXPECT_EQ(outcomes(db->conn), clean);
                         } else if (answer) {
                           // Answered per file: a key stands only where the clean scan has it.
                           for (const auto& [path, key] : keys(db->conn)) {
                             if (key != "NULL") {
                               EXPECT_EQ(key, clean_keys.at(path)) << path;
                             }
                           }
                         }
                         const auto failed = outcomes(db->conn);
                         ASSERT_TRUE(scan(*db));
                         expect_ledger_adds_up(db->conn);
                         // The rerun finds every file of the clean scan, except the members of
                         // a zip whose reading failed: a zip is not opened again while its
                         // size and mtime stay. Rows the rerun keeps beyond the clean scan's
                         // are the failed run's unreadable ones.
                         auto rerun = outcomes(db->conn);
                         for (const auto& row : clean) {
                           if (rerun.contains(row)) continue;
                           const std::string zip = row.substr(0, row.find(' '));
                           EXPECT_TRUE(zip.ends_with(".zip") && std::any_of(failed.begin(), failed.end(), [&](const std::string& f) {
                                         return f.starts_with(zip + " ") && f.find(" unreadable ") != std::string::npos;
                                       }))
                               << "lost after a rerun: " << row;
                         }
                         for (const auto& row : rerun) {
                           if (!clean.contains(row)) {
                             EXPECT_NE(row.find(" unreadable "), std::string::npos) << row;
                           }
                         }
                         // Once the zip changes, it is read again and every file is back.
                         fs::last_write_time(src / "takeout-001.zip",
                                             fs::last_write_time(src / "takeout-001.zip") + std::chrono::seconds(1));
                         ASSERT_TRUE(scan(*db));
                         rerun = outcomes(db->conn);
                         for (const auto& row : clean) EXPECT_TRUE(rerun.contains(row)) << "lost: " << row;
                         fs::last_write_time(src / "takeout-001.zip",
                                             fs::last_write_time(src / "takeout-001.zip") - std::chrono::seconds(1));
                       }});
    if (fault.op == FsOp::read) {
      EXPECT_GT(met, 0);
    }
  }
}

}  // namespace
}  // namespace lu::scan
