// The job database on a failing disk: opening with its migrations, and the scan's storing
// of records with its ledger pass, each run with the Kth read, write, sync or truncate of
// SQLite failing. After each: an error was answered, the file opens at a whole version,
// the ledger adds up, and a rerun ends with the rows of a run that never failed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/scan/db_ledger.hpp"
#include "core/store/db.hpp"
#include "core/store/db_schema.hpp"
#include "core/store/guard.hpp"
#include "support/fault_vfs.hpp"
#include "support/jobdb.hpp"
#include "support/tempdir.hpp"

namespace lu::db {
namespace {

namespace fs = std::filesystem;
using test::DbOp;
using test::FaultVfs;

struct DbCase {
  DbOp op;
  int rc;
};

const DbCase kCases[] = {
    {DbOp::write, SQLITE_FULL},
    {DbOp::write, SQLITE_IOERR_WRITE},
    {DbOp::sync, SQLITE_IOERR_FSYNC},
    {DbOp::read, SQLITE_IOERR_READ},
    {DbOp::truncate, SQLITE_IOERR_TRUNCATE},
};

std::string describe(const DbCase& c, int k) {
  static const char* const kOps[] = {"read", "write", "sync", "truncate"};
  return std::string(kOps[static_cast<int>(c.op)]) + " #" + std::to_string(k) + " -> " + sqlite3_errstr(c.rc);
}

std::vector<std::string> strings(Connection& conn, const char* sql) {
  std::vector<std::string> out;
  auto st = conn.prepare(sql);
  EXPECT_TRUE(st) << st.error().text;
  if (!st) return out;
  while (st->step().value_or(false)) out.push_back(st->is_null(0) ? "NULL" : st->text(0).value_or(""));
  return out;
}

// The checks every database must pass after a failure, whatever was cut short.
void expect_consistent(Connection& conn) {
  EXPECT_EQ(strings(conn, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_TRUE(strings(conn, "PRAGMA foreign_key_check").empty());
  // The ledger adds up: at most one row per file, each pointing at files that exist.
  EXPECT_TRUE(strings(conn, "SELECT file_id FROM ledger GROUP BY file_id HAVING count(*) > 1").empty());
  EXPECT_TRUE(strings(conn,
                      "SELECT l.id FROM ledger l LEFT JOIN files t ON t.id = l.target_file_id"
                      " WHERE l.outcome = 'duplicate_of' AND t.id IS NULL")
                  .empty());
}

std::vector<std::string> schema_of(Connection& conn) {
  return strings(conn, "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY 1");
}

TEST(DbFaults, MigrationsCutShortLeaveAWholeVersionAndTheNextOpeningFinishes) {
  FaultVfs vfs;
  std::vector<std::string> fresh_schema;
  {
    test::TempDir dir;
    auto conn = open_job_db(*guard::writable_root(dir.path()), dir / "lumbra.db");
    ASSERT_TRUE(conn);
    fresh_schema = schema_of(*conn);
  }
  for (int from : {0, kSchemaVersion - 1}) {
    for (const DbCase& c : kCases) {
      int k = 1;
      for (bool fired = true; fired && k < 500; ++k) {
        SCOPED_TRACE("from version " + std::to_string(from) + ", " + describe(c, k));
        test::TempDir dir;
        const fs::path path = dir / "lumbra.db";
        {
          auto raw = Connection::open(path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
          ASSERT_TRUE(raw);
          ASSERT_TRUE(raw->exec("PRAGMA journal_mode = WAL"));
          ASSERT_TRUE(run_base_batch(*raw));
          ASSERT_TRUE(migrate(*raw, from));
          ASSERT_TRUE(raw->exec(
              "INSERT INTO jobs(id, name, created_at) VALUES (1, 'library', 5);"
              "INSERT INTO sources(id, job_id, kind, path) VALUES (1, 1, 'folder', '/p');"
              "INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext)"
              " VALUES (7, 1, 1, 'a.jpg', 10, 0, 'photo', 'jpg');"
              "INSERT INTO ledger(job_id, file_id, outcome) VALUES (1, 7, 'kept');"));
        }
        const auto roots = *guard::writable_root(dir.path());
        vfs.arm(c.op, k, c.rc);
        auto opened = open_job_db(roots, path);
        fired = vfs.fired();
        vfs.disarm();
        if (fired) {
          EXPECT_FALSE(opened) << "a failed migration answered success";
        }
        opened = Result<Connection>(fail(Error::other("closed")));  // the failed run's connection goes first
        auto again = open_job_db(roots, path);
        ASSERT_TRUE(again) << again.error().text;
        expect_consistent(*again);
        EXPECT_EQ(schema_version(*again).value_or(-1), kSchemaVersion);
        EXPECT_EQ(schema_of(*again), fresh_schema);
        EXPECT_EQ(strings(*again, "SELECT rel_path || ' ' || outcome FROM files JOIN ledger ON file_id = files.id"),
                  std::vector<std::string>{"a.jpg kept"});
      }
      if (c.op == DbOp::write) {
        EXPECT_GT(k, 2) << describe(c, 0) << ": never reached";
      }
    }
  }
}

// Records of one scan: three content groups over two sources, and a file without a key.
std::vector<scan::FileRecord> records(std::int64_t a, std::int64_t b) {
  std::vector<scan::FileRecord> out;
  for (int i = 0; i < 40; ++i) {
    scan::FileRecord r;
    r.source_id = i % 2 ? a : b;
    r.rel_path = "folder " + std::to_string(i / 10) + "/IMG_" + std::to_string(i) + ".JPG";
    r.size = 1000 + static_cast<std::uint64_t>(i % 3);
    r.kind = "photo";
    r.ext = "jpg";
    if (i != 39) r.blake3 = std::string(64, "abc"[i % 3]);
    else r.ledger = std::pair{LedgerOutcome::unreadable, std::string("read failed: Input/output error")};
    out.push_back(std::move(r));
  }
  return out;
}

// (path, outcome, target path) of every file: what a scan leaves for people to see.
std::multiset<std::string> outcome_rows(Connection& conn) {
  auto rows = strings(conn,
                      "SELECT f.rel_path || ' | ' || coalesce(l.outcome, '-') || ' | ' || coalesce(l.target_path, '-')"
                      " FROM files f LEFT JOIN ledger l ON l.file_id = f.id");
  return {rows.begin(), rows.end()};
}

TEST(DbFaults, StoringScanRecordsAndTheLedgerPassAnswerTheFailureAndARerunMatchesACleanRun) {
  FaultVfs vfs;
  std::multiset<std::string> clean;
  {
    test::JobDb db;
    auto rs = records(db.add_source("/a"), db.add_source("/b"));
    ASSERT_TRUE(store_scanned_files(db.conn, db.job, rs));
    ASSERT_TRUE(record_scan_ledger(db.conn, db.job));
    clean = outcome_rows(db.conn);
  }
  for (const DbCase& c : kCases) {
    int k = 1;
    for (bool fired = true; fired && k < 500; ++k) {
      SCOPED_TRACE(describe(c, k));
      test::JobDb db;
      auto rs = records(db.add_source("/a"), db.add_source("/b"));
      vfs.arm(c.op, k, c.rc);
      Status stored = store_scanned_files(db.conn, db.job, rs);
      if (stored) stored = record_scan_ledger(db.conn, db.job);
      fired = vfs.fired();
      vfs.disarm();
      if (fired) {
        EXPECT_FALSE(stored) << "a failed store answered success";
      }
      // A fresh connection sees a consistent file; the rerun stores everything again.
      db.conn = db.reopen();
      expect_consistent(db.conn);
      ASSERT_TRUE(store_scanned_files(db.conn, db.job, rs));
      ASSERT_TRUE(record_scan_ledger(db.conn, db.job));
      expect_consistent(db.conn);
      EXPECT_EQ(outcome_rows(db.conn), clean);
    }
    if (c.op == DbOp::write) {
      EXPECT_GT(k, 2) << describe(c, 0) << ": never reached";
    }
  }
}

}  // namespace
}  // namespace lu::db
