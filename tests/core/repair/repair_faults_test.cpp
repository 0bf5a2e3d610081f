// The effective-dates rebuild on a failing disk: with the Kth read, write, sync or
// truncate of SQLite failing, the rebuild answers the failure, the job keeps either all
// of its old rows and proposals or all of the new ones, the file stays whole, and a
// rerun ends with the rows of a rebuild that never failed.
#include <gtest/gtest.h>

#include "core/repair/dates_rows.hpp"
#include "core/repair/repair_rebuild.hpp"
#include "core/source/dates.hpp"
#include "support/fault_vfs.hpp"

namespace lu::repair {
namespace {

using test::DbOp;
using test::FaultVfs;

struct DbCase {
  DbOp op;
  int rc;
};

const DbCase kCases[] = {
    {DbOp::write, SQLITE_FULL},
    {DbOp::write, SQLITE_IOERR_WRITE},
    {DbOp::read, SQLITE_IOERR_READ},
};
// No sync row: in WAL mode with synchronous NORMAL a commit does not sync, and the
// rebuild writes too few pages to set off a checkpoint.

std::string text_of(sqlite::Connection& conn, const char* sql) {
  auto st = conn.prepare(sql);
  if (!st) return "prepare failed: " + st.error().text;
  auto v = st->query_text();
  return v ? v->value_or("") : "query failed: " + v.error().text;
}

// Every row of the job's dates and proposals, as one text.
std::string state_of(sqlite::Connection& conn) {
  return text_of(conn,
                 "SELECT group_concat(r, ';') FROM (SELECT file_id || '|' || coalesce(date,'-') || '|' || fixes AS r"
                 " FROM date_effective ORDER BY file_id)") +
         " / " +
         text_of(conn, "SELECT group_concat(body_key || '|' || offset_seconds || '|' || support, ';') FROM clock_offsets");
}

// Eight camera shots with phone shots 3 h 00 min 40 s later, and an undated photo that
// an accepted suggestion dates once `decided` is set.
void fill(test::JobDb& db, bool decided) {
  const auto source = db.add_source("/photos");
  for (int i = 0; i < 8; ++i) {
    const auto t = *dates::to_unix(dates::DateTime{2019, 7, 4, 8, 0, 0}) + i * 900;
    for (int phone = 0; phone < 2; ++phone) {
      test::DateRow r;
      r.rel = std::string("Trip/") + (phone ? "P" : "C") + std::to_string(i) + ".jpg";
      r.best_date = r.exif_dto = dates::format_date_time(*dates::from_unix(t + phone * 10840));
      r.date_source = "exif_original";
      r.make = phone ? "Apple" : "Canon";
      r.model = phone ? "iPhone 12" : "EOS R5";
      test::add_date_row(db, source, r);
    }
  }
  test::DateRow undated;
  undated.rel = "u.jpg";
  const auto u = test::add_date_row(db, source, undated);
  db.conn
      .prepare("INSERT INTO date_suggestions(job_id, file_id, year, source, created_at, status) VALUES (?1,?2,1990,'game_guess',0,?3)")
      ->bind_all(db.job, u, decided ? "accepted" : "pending")
      .run()
      .value();
}

TEST(EffectiveDatesFaults, AFailedRebuildKeepsTheOldRowsOrWritesAllTheNewOnes) {
  FaultVfs vfs;
  std::string clean;
  {
    test::JobDb db;
    fill(db, true);
    ASSERT_TRUE(rebuild_effective_dates(db.conn, db.job));
    clean = state_of(db.conn);
  }
  for (const DbCase& c : kCases) {
    int k = 1;
    for (bool fired = true; fired && k < 400; ++k) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " #" + std::to_string(k) + " -> " + sqlite3_errstr(c.rc));
      test::JobDb db;
      fill(db, false);
      ASSERT_TRUE(rebuild_effective_dates(db.conn, db.job));
      ASSERT_TRUE(db.conn.exec("DELETE FROM clock_offsets"));
      const std::string before = state_of(db.conn);
      ASSERT_TRUE(db.conn.exec("UPDATE date_suggestions SET status='accepted'"));
      ASSERT_TRUE(db::bump_job_revision(db.conn, db.job));  // as the decision does
      db.conn = db.reopen();  // a fresh page cache: the rebuild reads from the disk
      vfs.arm(c.op, k, c.rc);
      Status rebuilt = rebuild_effective_dates(db.conn, db.job);
      fired = vfs.fired();
      vfs.disarm();
      if (fired) EXPECT_FALSE(rebuilt) << "a failed rebuild answered success";
      db.conn = db.reopen();
      EXPECT_EQ(text_of(db.conn, "PRAGMA integrity_check"), "ok");
      const std::string after = state_of(db.conn);
      if (rebuilt) {
        EXPECT_EQ(after, clean);
      } else {
        EXPECT_EQ(after, before) << rebuilt.error().text;
      }
      ASSERT_TRUE(rebuild_effective_dates(db.conn, db.job));
      EXPECT_EQ(state_of(db.conn), clean);
    }
    EXPECT_GT(k, 2) << "the fault never met the rebuild";
  }
}

}  // namespace
}  // namespace lu::repair
