#include "core/base/sqlite.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "support/tempdir.hpp"

namespace lu::sqlite {
namespace {

Connection memory() {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c) << c.error().text;
  EXPECT_TRUE(c->exec("CREATE TABLE t(a, b)"));
  return std::move(*c);
}

TEST(Sqlite, ValuesRoundTripWithTheirTypes) {
  auto db = memory();
  auto ins = db.prepare("INSERT INTO t(a, b) VALUES (?1, ?2)");
  ASSERT_TRUE(ins);
  const std::string with_nul("a\0b\xFF", 4);  // NUL inside, not UTF-8: kept byte for byte
  const std::vector<std::uint8_t> bytes{0, 1, 255};
  ASSERT_TRUE(ins->bind_all(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()).run());
  ASSERT_TRUE(ins->bind_all(true, 0.25).run());
  ASSERT_TRUE(ins->bind_all(with_nul, std::string_view()).run());
  ASSERT_TRUE(ins->bind_all(bytes, std::vector<std::uint8_t>{}).run());
  ASSERT_TRUE(ins->bind_all(std::optional<int>{}, std::optional<std::string>{"x"}).run());

  auto sel = db.prepare("SELECT a, b, typeof(a), typeof(b) FROM t ORDER BY rowid");
  ASSERT_TRUE(sel);
  ASSERT_TRUE(*sel->step());
  EXPECT_EQ(sel->int64(0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(sel->int64(1), -1);  // unsigned maximum keeps its bit pattern
  ASSERT_TRUE(*sel->step());
  EXPECT_EQ(sel->int64(0), 1);
  EXPECT_EQ(sel->real(1), 0.25);
  ASSERT_TRUE(*sel->step());
  EXPECT_EQ(sel->text(0), with_nul);
  EXPECT_EQ(sel->text(1), "");  // an empty text is a text, not NULL
  EXPECT_EQ(sel->text(3), "text");
  ASSERT_TRUE(*sel->step());
  EXPECT_EQ(sel->blob(0), bytes);
  EXPECT_EQ(sel->text(3), "blob");  // an empty blob is a blob
  EXPECT_EQ(sel->blob(1), std::vector<std::uint8_t>{});
  ASSERT_TRUE(*sel->step());
  EXPECT_EQ(sel->int64(0), std::nullopt);
  EXPECT_EQ(sel->text(0), std::nullopt);
  EXPECT_EQ(sel->blob(0), std::nullopt);
  EXPECT_EQ(sel->text(1), "x");
  EXPECT_FALSE(*sel->step());
  // Finished statements reset themselves and can run again.
  EXPECT_TRUE(*sel->step());
}

// The views and the type test over every kind of stored value: a view holds the stored
// bytes (a NUL inside a text, bytes that are not UTF-8), an empty text or blob is an empty
// view and not none (SQLite gives an empty blob no pointer at all), only NULL is none, and
// a number reads as its text. Each view agrees with the copying reader of its kind.
TEST(Sqlite, ViewsAndTypesReadEveryKindOfValue) {
  struct Case {
    const char* name;
    void (*bind)(Statement&);  // binds ?1
    ColumnType type;
    std::optional<std::string> text;                // text_view, for every kind but a blob
    std::optional<std::vector<std::uint8_t>> blob;  // blob_view, for a blob and NULL
  } cases[] = {
      {"NULL", [](Statement& s) { s.bind(1, std::nullopt); }, ColumnType::null, std::nullopt, std::nullopt},
      {"integer", [](Statement& s) { s.bind(1, -7); }, ColumnType::integer, "-7", std::nullopt},
      {"real", [](Statement& s) { s.bind(1, 0.5); }, ColumnType::real, "0.5", std::nullopt},
      {"text with NUL and non-UTF-8", [](Statement& s) { s.bind(1, std::string_view("a\0b\xFF\xFE", 5)); },
       ColumnType::text, std::string("a\0b\xFF\xFE", 5), std::nullopt},
      {"empty text", [](Statement& s) { s.bind(1, std::string_view()); }, ColumnType::text, "", std::nullopt},
      {"blob", [](Statement& s) { s.bind(1, std::vector<std::uint8_t>{0, 1, 255, 0}); }, ColumnType::blob,
       std::nullopt, std::vector<std::uint8_t>{0, 1, 255, 0}},
      {"empty blob", [](Statement& s) { s.bind(1, std::vector<std::uint8_t>{}); }, ColumnType::blob, std::nullopt,
       std::vector<std::uint8_t>{}},
  };
  auto db = memory();
  auto ins = db.prepare("INSERT INTO t(a) VALUES (?1)");
  auto sel = db.prepare("SELECT a FROM t WHERE rowid=?1");
  ASSERT_TRUE(ins && sel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.bind(*ins);
    ASSERT_TRUE(ins->run());
    sel->bind(1, db.last_insert_rowid());
    ASSERT_TRUE(*sel->step());
    EXPECT_EQ(sel->type(0), c.type);
    EXPECT_EQ(sel->is_null(0), c.type == ColumnType::null);
    if (c.type == ColumnType::integer || c.type == ColumnType::null) {
      EXPECT_EQ(sel->int64_or_zero(0), c.type == ColumnType::integer ? -7 : 0);
    }
    if (c.type == ColumnType::blob || c.type == ColumnType::null) {
      auto view = sel->blob_view(0);
      ASSERT_EQ(view.has_value(), c.blob.has_value());
      if (view) EXPECT_EQ(std::vector<std::uint8_t>(view->begin(), view->end()), *c.blob);
      EXPECT_EQ(sel->blob(0), c.blob);
    }
    if (c.type != ColumnType::blob) {
      auto view = sel->text_view(0);
      EXPECT_EQ(view ? std::optional<std::string>(*view) : std::nullopt, c.text);
      EXPECT_EQ(sel->text(0), c.text);
    }
    sel->reset();
  }
}

// What the engine asks of a statement and a connection besides values: the names of the
// result columns, the parameters a text takes, the file behind a connection, how long a
// write waits for another connection's lock, and whether a write failed on such a lock
// (worth trying again) or for another reason.
TEST(Sqlite, NamesParametersFileAndBusyFailures) {
  test::TempDir dir;
  const auto path = dir / "t.db";
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  auto a = Connection::open(path.string(), flags).value();
  ASSERT_TRUE(a.exec("CREATE TABLE t(a UNIQUE, b)"));
  auto sel = a.prepare("SELECT a AS first, b FROM t WHERE a=?1 OR b=?3");
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->column_name(0), "first");
  EXPECT_EQ(sel->column_name(1), "b");
  EXPECT_EQ(sel->parameter_count(), 3);
  EXPECT_EQ(a.prepare("SELECT 1")->parameter_count(), 0);
  EXPECT_TRUE(std::filesystem::equivalent(a.file_name(), path)) << a.file_name();
  EXPECT_EQ(memory().file_name(), "");

  auto b = Connection::open(path.string(), flags).value();
  {
    auto held = Transaction::begin(a, /*immediate=*/true);
    ASSERT_TRUE(held);
    ASSERT_TRUE(b.busy_timeout(100));
    const auto asked = std::chrono::steady_clock::now();
    auto locked = b.exec("INSERT INTO t(a) VALUES (1)");
    ASSERT_FALSE(locked);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(100)) << "waited for the lock";
    EXPECT_TRUE(b.last_error_is_busy()) << locked.error().text;
  }
  ASSERT_TRUE(b.exec("INSERT INTO t(a) VALUES (1)"));  // the lock is gone
  auto twice = b.exec("INSERT INTO t(a) VALUES (1)");
  ASSERT_FALSE(twice);
  EXPECT_FALSE(b.last_error_is_busy()) << twice.error().text;
}

TEST(Sqlite, ErrorsCarryTheDatabaseMessage) {
  auto db = memory();
  auto bad = db.prepare("SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::other);
  EXPECT_EQ(bad.error().text, "no such column: nope");

  // A bind error is answered by the next step, then forgotten.
  auto ins = db.prepare("INSERT INTO t(a) VALUES (?1)");
  auto r = ins->bind(1, 1).bind(5, 2).run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "column index out of range");
  EXPECT_TRUE(ins->bind(1, 3).run());

  ASSERT_TRUE(db.exec("CREATE UNIQUE INDEX tu ON t(a)"));
  auto dup = ins->bind(1, 3).run();
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text, "UNIQUE constraint failed: t.a");
  EXPECT_TRUE(ins->bind(1, 4).run());  // reset after the failure
}

TEST(Sqlite, EachRowSeesRowsInOrderAndAnswersTheFirstFailure) {
  auto db = memory();
  ASSERT_TRUE(db.exec("INSERT INTO t(a) VALUES (1), (2), (3)"));
  auto sel = db.prepare("SELECT a FROM t WHERE a >= ?1 ORDER BY rowid");
  ASSERT_TRUE(sel);
  std::vector<std::int64_t> seen;
  auto collect = [&](Statement& row) { seen.push_back(*row.int64(0)); };

  ASSERT_TRUE(sel->bind(1, 2).each_row(collect));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{2, 3}));
  seen.clear();
  ASSERT_TRUE(sel->bind(1, 0).each_row(collect));  // run to its end: it runs again from the start
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));

  // A row that fails stops the loop there; the statement is reset, not left mid-way.
  seen.clear();
  auto stopped = sel->each_row([&](Statement& row) -> Status {
    collect(row);
    if (seen.size() == 2) return fail(Error::invalid_data("row two"));
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text, "row two");
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
  seen.clear();
  ASSERT_TRUE(sel->each_row(collect));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));

  // A step that fails after some rows: those rows were seen, the step's error is answered.
  ASSERT_TRUE(db.exec("INSERT INTO t(a) VALUES (-9223372036854775808), (5)"));
  auto overflow = db.prepare("SELECT abs(a) FROM t ORDER BY rowid");
  ASSERT_TRUE(overflow);
  seen.clear();
  auto failed = overflow->each_row(collect);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "integer overflow");
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));

  // A bind error is answered by the first step, before any row.
  seen.clear();
  auto unbound = sel->bind(7, 1).each_row(collect);
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().text, "column index out of range");
  EXPECT_TRUE(seen.empty());
}

TEST(Sqlite, CachedStatementsAreReusedWithClearedBindings) {
  auto db = memory();
  auto a = db.cached("INSERT INTO t(a, b) VALUES (?1, ?2)");
  ASSERT_TRUE(a);
  ASSERT_TRUE((*a)->bind_all(1, 2).run());
  auto b = db.cached("INSERT INTO t(a, b) VALUES (?1, ?2)");
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  ASSERT_TRUE((*b)->bind(1, 5).run());  // ?2 was cleared: NULL, not the old 2
  auto sel = db.prepare("SELECT count(*) FROM t WHERE a=5 AND b IS NULL");
  EXPECT_EQ(*sel->query_int(), 1);
  EXPECT_EQ(db.last_insert_rowid(), 2);
  EXPECT_EQ(db.changes(), 1);
}

// Caches keyed on a connection's own counters rely on both: the counter sees only this
// connection's changes, and a reopened connection, whose counters start again, is told
// apart by its serial.
TEST(Sqlite, TotalChangesCountThisConnectionOnlyAndSerialsAreNeverReused) {
  test::TempDir dir;
  const auto path = (dir / "t.db").string();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  auto a = Connection::open(path, flags).value();
  ASSERT_TRUE(a.exec("CREATE TABLE t(a)"));
  EXPECT_EQ(a.total_changes(), 0);
  ASSERT_TRUE(a.exec("INSERT INTO t VALUES (1), (2)"));
  {
    auto tx = Transaction::begin(a);
    ASSERT_TRUE(a.exec("UPDATE t SET a=3"));
  }  // rolled back, still counted
  EXPECT_EQ(a.total_changes(), 4);
  auto b = Connection::open(path, flags).value();
  ASSERT_TRUE(b.exec("DELETE FROM t"));
  EXPECT_EQ(b.total_changes(), 2);
  EXPECT_EQ(a.total_changes(), 4);

  const std::uint64_t serial = a.serial();
  EXPECT_NE(serial, 0u);
  EXPECT_NE(serial, b.serial());
  Connection moved = std::move(a);
  EXPECT_EQ(moved.serial(), serial);
  moved = Connection::open(path, flags).value();
  EXPECT_GT(moved.serial(), b.serial());
  EXPECT_EQ(Connection().serial(), 0u);
}

TEST(Sqlite, TransactionsRollBackWhenDropped) {
  auto db = memory();
  auto count = [&] { return *db.prepare("SELECT count(*) FROM t")->query_int(); };
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    EXPECT_TRUE(db.in_transaction());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1, 1)"));
  }
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(db.in_transaction());
  {
    auto tx = Transaction::begin(db, /*immediate=*/true);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1, 1)"));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->commit());  // only once
  }
  EXPECT_EQ(count(), 1);
  {
    // Ended behind the wrapper's back: dropping it must not fail or roll back twice.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(db.exec("ROLLBACK"));
  }
  {
    // A snapshot opens its own transaction only when none is open.
    auto own = Transaction::snapshot(db);
    ASSERT_TRUE(own && own->has_value());
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  auto nested = Transaction::begin(db);
  ASSERT_TRUE(nested);
  auto inner = Transaction::begin(db);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().text, "cannot start a transaction within a transaction");
  {
    auto within = Transaction::snapshot(db);
    ASSERT_TRUE(within);
    EXPECT_FALSE(within->has_value());
  }
  EXPECT_TRUE(db.in_transaction()) << "dropping an empty snapshot leaves the caller's transaction open";
}

// A small cache lasts as long as its guard, and the size comes back as it was given,
// in pages or in KiB, also when the guard is moved or two are nested.
TEST(Sqlite, SmallCachePutsTheSizeBack) {
  auto db = memory();
  auto size = [&] { return db.prepare("PRAGMA cache_size")->query_int()->value_or(0); };
  for (const char* given : {"PRAGMA cache_size = -16384", "PRAGMA cache_size = 3000"}) {
    ASSERT_TRUE(db.exec(given));
    const std::int64_t before = size();
    {
      auto small = SmallCache::cut(db, 500);
      ASSERT_TRUE(small) << small.error().text;
      EXPECT_EQ(size(), 500);
      std::optional<SmallCache> moved(std::move(*small));
      {
        auto inner = SmallCache::cut(db, 20);
        EXPECT_EQ(size(), 20);
      }
      EXPECT_EQ(size(), 500);
    }
    EXPECT_EQ(size(), before) << given;
  }
}

TEST(Sqlite, OpenFailureNamesThePath) {
  test::TempDir dir;
  const auto path = (dir / "missing" / "x.db").string();
  auto c = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text, "unable to open database file: " + path);
}

TEST(Sqlite, StatementsMayOutliveTheirConnection) {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  auto st = c->prepare("SELECT 1");
  ASSERT_TRUE(st);
  { Connection gone = std::move(*c); }
  Statement moved = std::move(*st);  // finalized last, after the handle closed: no crash, no leak
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace lu::sqlite
