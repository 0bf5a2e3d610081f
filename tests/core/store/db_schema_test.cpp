/*
 * Opens job databases that are new, old, newer, damaged half-way or wrongly placed, and compares
 * what comes out with a hand-written catalogue of tables and indexes. Old files are made by
 * running the base batch and the first steps on a raw connection, which is closed before
 * open_job_db runs the remaining steps. The upgraded file is then held against a new one, by
 * object names and column shapes, and its rows are checked. Other tests cover connection settings,
 * the checkpoint, job revisions and the constraints. A new migration step needs its tables,
 * columns and indexes entered here.
 */
#include "core/store/db_schema.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "core/store/db.hpp"
#include "core/store/guard.hpp"
#include "support/jobdb.hpp"
#include "support/tempdir.hpp"

namespace lu::db {
namespace {

using Columns = std::vector<std::string>;

// The final column order of every table of the job database.
const std::map<std::string, Columns>& catalogue() {
  // Order matters: the lists are compared in full with the order SQLite reports, and ALTER TABLE
  // ADD COLUMN puts a new column last. The map's order by name is used as well, when the expected
  // object list is built.
  static const std::map<std::string, Columns> tables = {
      {"jobs", {"id", "name", "created_at", "build_started", "revision", "dates_revision", "plan_revision"}},
      {"sources",
       {"id", "job_id", "kind", "path", "read_only", "placeholder_count", "package_count", "seek_ms", "disk_medium",
        "disk_origin", "disk_bus"}},
      {"files",
       {"id",           "job_id",         "source_id",      "rel_path",       "zip_entry",      "size",
        "mtime",        "blake3",         "kind",           "ext",            "best_date",      "date_source",
        "date_confidence", "date_is_utc", "tz_offset_min",  "raw_dates",      "exif_dto",       "exif_digitized",
        "exif_tz_min",  "qt_date",        "qt_tz_min",      "is_scan",        "make",           "model",
        "serial",       "gps_lat",        "gps_lon",        "gps_alt",        "width",          "height",
        "orientation",  "burst_id",       "live_photo_id",  "decode_ok",      "ends_with_eoi",  "embedded_payload",
        "phash",        "is_placeholder", "is_package",     "takeout_album",  "album",          "folder_name",
        "collection",   "sidecar_id",     "sidecar_rule",   "error",          "dev",            "inode",
        "asset_id",     "has_exif",       "camera_exposure", "user_comment",  "light_key",      "pixel_digest",
        "signature",    "capture_id"}},
      {"sidecars",
       {"id", "job_id", "file_id", "album_dir", "json_name", "title", "photo_taken_ts", "geo_lat", "geo_lon", "geo_alt",
        "album_title", "matched_file_id", "match_rule", "description"}},
      {"ledger", {"id", "job_id", "file_id", "outcome", "reason", "target_file_id", "target_path"}},
      {"library_files", {"file_id", "job_id", "dest_path", "blake3", "size"}},
      {"assets", {"id", "job_id", "kind", "primary_file_id", "rule", "members"}},
      {"analysis_groups", {"id", "job_id", "class", "keeper_file_id", "keeper_reason", "auto", "files", "bytes"}},
      {"analysis_members",
       {"group_id", "job_id", "file_id", "asset_id", "is_keeper", "verdict", "tile_max", "mean_diff", "detail", "identity"}},
      {"merge_plan", {"id", "job_id", "keeper_file_id", "field", "value", "source_file_id", "source"}},
      {"analysis_runs", {"job_id", "finished_at", "summary"}},
      {"review_decisions", {"job_id", "group_id", "keeper_file_id", "saved_file_ids", "source", "decided_at", "rule_run"}},
      {"settings", {"job_id", "key", "value"}},
      {"apply_runs",
       {"job_id", "library", "state", "phase", "started_at", "updated_at", "elapsed_secs", "error", "receipt"}},
      {"apply_set_aside", {"file_id", "job_id", "primary_file_id"}},
      {"library_verified", {"file_id", "job_id", "ok", "detail", "sha256"}},
      {"game_feedback", {"id", "job_id", "group_id", "class", "file_ids", "blake3s", "kind", "created_at"}},
      {"date_suggestions",
       {"id", "job_id", "file_id", "blake3", "year", "source", "created_at", "status", "month", "decided_at"}},
      {"organize_runs", {"job_id", "stamp", "created_at"}},
      {"organize_events",
       {"id", "job_id", "key", "name", "folder", "start_date", "end_date", "files", "assets", "samples", "source",
        "place", "renamed"}},
      {"organize_files", {"file_id", "job_id", "dest", "event_id", "kind"}},
      {"organize_albums", {"job_id", "name", "kind", "file_id"}},
      {"organize_renames", {"job_id", "key", "name"}},
      {"folder_date_suggestions",
       {"id", "job_id", "folder", "year", "month", "status", "created_at", "decided_at"}},
      {"folder_date_files", {"suggestion_id", "file_id"}},
      {"clock_offsets",
       {"job_id", "body_key", "make", "model", "serial", "offset_seconds", "support", "files", "status",
        "updated_at"}},
      {"date_effective",
       {"file_id", "job_id", "date", "tz_offset_min", "tz_source", "precision", "fixes", "gps_lat", "gps_lon",
        "gps_alt", "gps_from", "caption", "title", "body_key"}},
      {"metadata_enriched",
       {"file_id", "job_id", "method", "fields", "identity", "source_blake3", "library_blake3", "head_path",
        "sidecar_path", "at"}},
      {"library_extras", {"job_id", "dest_path", "file_id", "kind", "blake3", "size", "verified", "sha256"}},
      {"ai_name_cache", {"hash", "what", "created_at"}},
      {"ai_name_suggestions",
       {"job_id", "key", "what", "name", "folder", "sheet_hash", "status", "final_name", "created_at",
        "decided_at"}},
      {"analysis_work", {"job_id", "cluster", "fingerprint", "work"}},
      {"analysis_state", {"job_id", "state"}},
      {"verify_runs",
       {"id", "job_id", "library", "at", "manifest", "listed", "ok", "bytes", "missing", "mismatched", "unreadable"}},
      {"backup_runs",
       {"id", "job_id", "kind", "path", "library", "started_at", "finished_at", "files", "bytes", "ok_files", "copied",
        "already_there", "missing", "mismatched", "conflicts", "unreadable", "result", "same_volume",
        "manifest_fingerprint", "detail"}},
  };
  return tables;
}

// Named indexes: table and columns.
const std::map<std::string, std::pair<std::string, Columns>>& indexes() {
  // Only the table and the columns in order are compared. A partial index's WHERE clause would not
  // show here: ledger_outcomes and ledger_not_kept have equal entries.
  static const std::map<std::string, std::pair<std::string, Columns>> idx = {
      {"files_blake3", {"files", {"job_id", "blake3"}}},
      {"assets_job", {"assets", {"job_id"}}},
      {"files_asset", {"files", {"asset_id"}}},
      {"analysis_groups_class", {"analysis_groups", {"job_id", "class", "id"}}},
      {"analysis_members_file", {"analysis_members", {"file_id"}}},
      {"merge_plan_keeper", {"merge_plan", {"job_id", "keeper_file_id"}}},
      {"apply_set_aside_job", {"apply_set_aside", {"job_id", "primary_file_id"}}},
      {"game_feedback_job", {"game_feedback", {"job_id", "group_id"}}},
      {"organize_files_job", {"organize_files", {"job_id", "kind"}}},
      {"organize_files_event", {"organize_files", {"event_id"}}},
      {"files_job_source", {"files", {"job_id", "source_id", "is_package"}}},
      {"ledger_outcomes", {"ledger", {"file_id", "outcome", "target_file_id"}}},
      {"ledger_target", {"ledger", {"target_file_id", "file_id"}}},
      {"sidecars_matched", {"sidecars", {"matched_file_id"}}},
      {"library_files_job", {"library_files", {"job_id"}}},
      {"ledger_not_kept", {"ledger", {"file_id", "outcome", "target_file_id"}}},
      {"date_effective_job", {"date_effective", {"job_id"}}},
      {"files_source_facts", {"files", {"job_id", "source_id", "id", "kind", "size", "album", "best_date"}}},
      {"files_job_id", {"files", {"job_id", "id", "source_id"}}},
      {"ledger_kept", {"ledger", {"file_id"}}},
      {"verify_runs_job", {"verify_runs", {"job_id", "id"}}},
      {"backup_runs_job", {"backup_runs", {"job_id", "id"}}},
  };
  return idx;
}

// Binds arg to ?1 in every call, so each statement passed in must have that parameter. Returns the
// first column of each row, with NULL as the text "NULL".
std::vector<std::string> strings(Connection& conn, const char* sql, std::string_view arg) {
  auto st = conn.prepare(sql);
  EXPECT_TRUE(st) << st.error().text;
  if (!st) return {};
  st->bind(1, arg);
  std::vector<std::string> out;
  // The loop condition tells whether the step worked, the value inside it whether there was a row;
  // false there is the normal end.
  while (auto more = st->step()) {
    if (!*more) break;
    out.push_back(st->text(0).value_or("NULL"));
  }
  return out;
}

Columns columns_of(Connection& conn, std::string_view table) {
  return strings(conn, "SELECT name FROM pragma_table_info(?1) ORDER BY cid", table);
}

// Everything about a table's columns that a migration could get wrong.
std::vector<std::string> shape_of(Connection& conn, std::string_view table) {
  // Joins name, type, NOT NULL flag, default and place in the primary key, for example
  // "zip_entry|TEXT|1|''|0". A missing default becomes "-", because joining a NULL would turn the
  // whole string into NULL. The quotes around notnull are needed since it is also an SQL keyword.
  return strings(conn,
                 "SELECT name || '|' || type || '|' || \"notnull\" || '|' || ifnull(dflt_value, '-') || '|' || pk"
                 " FROM pragma_table_info(?1) ORDER BY cid",
                 table);
}

std::vector<std::string> user_objects(Connection& conn) {
  // The condition ?1=?1 is true for the empty text passed in and is there only to give the helper
  // a parameter to bind. Names starting with sqlite_ are left out because SQLite makes those
  // itself, such as the automatic indexes.
  return strings(conn,
                 "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND ?1=?1"
                 " ORDER BY type, name",
                 "");
}

std::int64_t version(Connection& conn) {
  auto v = schema_version(conn);
  EXPECT_TRUE(v);
  return v ? *v : -1;
}

// Answers -1 both when there is no row and when the value is NULL, so a max() over an empty table
// reads as -1.
std::int64_t scalar(Connection& conn, const char* sql) {
  auto st = conn.prepare(sql);
  EXPECT_TRUE(st) << st.error().text;
  auto v = st->query_int();
  EXPECT_TRUE(v) << v.error().text;
  return v && *v ? **v : -1;
}

// A database file that has run the base batch and the steps up to `steps`.
void make_fixture(const std::filesystem::path& path, int steps) {
  // Opens the file directly, since open_job_db would run all the steps at once. The connection
  // closes when the function returns, so the caller finds a finished file. A failed assertion ends
  // only this function, not the test.
  auto conn = Connection::open(path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error().text;
  ASSERT_TRUE(run_base_batch(*conn));
  ASSERT_TRUE(migrate(*conn, steps));
  ASSERT_EQ(version(*conn), steps);
}

// On failure it records the error and answers empty roots, so the test goes on instead of reading
// a missing value.
guard::WritableRoots roots_of(const std::filesystem::path& dir) {
  auto r = guard::writable_root(dir);
  EXPECT_TRUE(r) << r.error().text;
  return r ? *r : guard::WritableRoots{};
}

TEST(DbSchema, NewFileHasEveryTableAndIndexInColumnOrder) {
  test::JobDb t;
  EXPECT_EQ(version(t.conn), kSchemaVersion);
  for (const auto& [table, cols] : catalogue()) EXPECT_EQ(columns_of(t.conn, table), cols) << table;
  // Counts written out by hand catch a column lost from the schema and the catalogue in the same
  // edit, which the comparison above would pass.
  EXPECT_EQ(columns_of(t.conn, "files").size(), 56u);
  EXPECT_EQ(columns_of(t.conn, "sources").size(), 11u);
  for (const auto& [name, def] : indexes()) {
    EXPECT_EQ(strings(t.conn, "SELECT tbl_name FROM sqlite_master WHERE type='index' AND name=?1", name),
              std::vector<std::string>{def.first})
        << name;
    EXPECT_EQ(strings(t.conn, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", name), def.second) << name;
  }
  // Nothing besides the catalogue (automatic indexes of UNIQUE and PRIMARY KEY aside).
  std::vector<std::string> expected;
  // Indexes go first because the query sorts by type and "index" comes before "table"; within each
  // type the maps are already sorted by name.
  for (const auto& [name, def] : indexes()) expected.push_back("index " + name);
  for (const auto& [table, cols] : catalogue()) expected.push_back("table " + table);
  EXPECT_EQ(user_objects(t.conn), expected);
}

TEST(DbSchema, DeclarationsThatCarryMeaning) {
  test::JobDb t;
  // The number is the column's position counted from 0, as in the catalogue; a position past the
  // end throws and fails the test.
  auto shape = [&](const char* table, size_t col) { return shape_of(t.conn, table).at(col); };
  // zip_entry is never NULL for a reason: SQLite treats NULLs in a unique key as different from
  // each other, so two rows for the same plain file would both be accepted. With the empty text
  // they collide.
  EXPECT_EQ(shape("files", 4), "zip_entry|TEXT|1|''|0");
  EXPECT_EQ(shape("files", 21), "is_scan|INTEGER|1|0|0");
  EXPECT_EQ(shape("sources", 4), "read_only|INTEGER|1|0|0");
  EXPECT_EQ(shape("date_suggestions", 7), "status|TEXT|1|'pending'|0");
  EXPECT_EQ(shape("apply_runs", 6), "elapsed_secs|REAL|1|0|0");
  EXPECT_EQ(shape("library_extras", 6), "verified|INTEGER|1|0|0");
  // The last number is the place in the primary key: key comes second, after job_id, so every job
  // can have its own value for a setting.
  EXPECT_EQ(shape("settings", 1), "key|TEXT|1|-|2");
  // The job id alone is the primary key, so a job has at most one state row.
  EXPECT_EQ(shape("analysis_state", 0), "job_id|INTEGER|0|-|1");
  EXPECT_FALSE(t.conn.exec("INSERT INTO analysis_state VALUES (1, 'Running')")) << "only the two words";
  EXPECT_EQ(shape("jobs", 3), "build_started|INTEGER|1|0|0");
}

TEST(DbSchema, ConnectionSettings) {
  test::JobDb t;
  auto text = [&](const char* sql) {
    auto st = t.conn.prepare(sql);
    return st->query_text().value().value_or("");
  };
  EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(t.conn, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(scalar(t.conn, "PRAGMA foreign_keys"), 1);
  // A negative cache_size is in KiB: 262,144 KiB are 256 MiB. After trim_memory below it is 16,384
  // KiB, or 16 MiB.
  EXPECT_EQ(scalar(t.conn, "PRAGMA cache_size"), -262144);
  EXPECT_EQ(scalar(t.conn, "PRAGMA temp_store"), 2);  // MEMORY
  EXPECT_EQ(scalar(t.conn, "PRAGMA busy_timeout"), 5000);
  // SQLite answers null when the connection was opened without its own lock, so a connection must
  // not be used by two threads at the same time.
  EXPECT_EQ(sqlite3_db_mutex(t.conn.handle()), nullptr);  // no mutex of its own
  // Extended result codes: a constraint failure reports its precise code.
  ASSERT_FALSE(t.conn.exec("INSERT INTO jobs(id, name, created_at) VALUES (1, 'x', 0)"));
  // This call gives the extended code whatever the connection's setting. The plain sqlite3_errcode
  // on the next line does so only when extended result codes are switched on, and would otherwise
  // answer the general SQLITE_CONSTRAINT; that line is the one that tests the setting.
  EXPECT_EQ(sqlite3_extended_errcode(t.conn.handle()), SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(sqlite3_errcode(t.conn.handle()), SQLITE_CONSTRAINT_PRIMARYKEY);

  ASSERT_TRUE(trim_memory(t.conn));
  EXPECT_EQ(scalar(t.conn, "PRAGMA cache_size"), -16384);
}

// The clean exit's checkpoint never waits for another connection: while a reader holds
// part of the log it answers "in use" at once, whatever busy wait the connection had,
// and moves the whole log once the reader is gone.
TEST(DbSchema, CheckpointNeverWaitsForAnotherConnection) {
  test::JobDb db;
  // A second connection to the same file; the log can only be held back by a reader other than the
  // connection that runs the checkpoint.
  auto reader = db.reopen();
  db.exec("INSERT INTO settings(job_id, key, value) VALUES (1, 'a', '1')");
  // A plain BEGIN takes no snapshot yet. The count below does, and from then on the reader holds
  // its view of the log until COMMIT.
  ASSERT_TRUE(reader.exec("BEGIN"));
  auto st = reader.prepare("SELECT count(*) FROM settings");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->query_int());
  // Written after the reader's snapshot, so the log now has a part the reader does not see. The
  // checkpoint cannot finish moving it while that reader is open.
  db.exec("INSERT INTO settings(job_id, key, value) VALUES (1, 'b', '2')");
  ASSERT_TRUE(db.conn.busy_timeout(10 * 60 * 1000));  // a wait would outlast the test's limit
  auto busy = checkpoint(db.conn);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text, "the write-ahead log is in use");
  ASSERT_TRUE(reader.exec("COMMIT"));
  EXPECT_TRUE(checkpoint(db.conn));
  // An empty log file shows that the checkpoint also cut the log to nothing, beyond copying its
  // pages into the database.
  EXPECT_EQ(std::filesystem::file_size(db.db_path().string() + "-wal"), 0u);
}

TEST(DbSchema, CreateJobOnEmptyTable) {
  // Opens the file itself instead of using JobDb, whose database already has job 1.
  test::TempDir dir;
  auto conn = open_job_db(roots_of(dir.path()), dir / "lumbra.db");
  ASSERT_TRUE(conn) << conn.error().text;
  // max() over no rows gives NULL, which scalar turns into -1: a new file has no job until
  // create_job makes one.
  EXPECT_EQ(scalar(*conn, "SELECT max(id) FROM jobs"), -1);
  auto id = create_job(*conn);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1);
  EXPECT_EQ(strings(*conn, "SELECT name FROM jobs WHERE id=?1", "1"), std::vector<std::string>{"library"});
  EXPECT_EQ(*create_job(*conn), 2);
}

// Opening a file at any earlier version runs the remaining steps, keeps its rows and ends
// with exactly the schema of a new file.
TEST(DbSchema, EveryEarlierVersionMigratesAndKeepsRows) {
  // The reference for each round: a database that went through all the steps in one opening.
  test::JobDb fresh;
  // Starts at 0, a file with only the base batch, and ends one below the current version, so every
  // step is at some point the first to run on a file with rows.
  for (int from = 0; from < kSchemaVersion; ++from) {
    SCOPED_TRACE("from version " + std::to_string(from));
    test::TempDir dir;
    const auto path = dir / "lumbra.db";
    make_fixture(path, from);
    {
      auto raw = Connection::open(path.native(), SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(raw);
      // Names its columns and uses only ones the base batch already has, so the same statement
      // works at each starting version. Later columns must then get their values from the steps.
      ASSERT_TRUE(raw->exec(
          "INSERT INTO jobs(id, name, created_at) VALUES (1, 'library', 5);"
          "INSERT INTO sources(id, job_id, kind, path) VALUES (1, 1, 'folder', '/p');"
          "INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext)"
          " VALUES (7, 1, 1, 'a.jpg', 10, 0, 'photo', 'jpg');"
          "INSERT INTO ledger(job_id, file_id, outcome) VALUES (1, 7, 'kept');"));
      // The settings table exists from step 3 on, so earlier files cannot take this row.
      if (from >= 3) ASSERT_TRUE(raw->exec("INSERT INTO settings VALUES (0, 'onboarded', '1')"));
      // Step 22 moves this setting to a table of its own, so only files of versions 3 to 21 are
      // given it.
      if (from >= 3 && from < 22) ASSERT_TRUE(raw->exec("INSERT INTO settings VALUES (1, 'analysis_state', 'running')"));
      // At versions 5 and 6 the row is written without a status or a month; after the upgrade it
      // must read as pending, with no month.
      if (from >= 5 && from < 7)
        ASSERT_TRUE(raw->exec(
            "INSERT INTO date_suggestions(job_id, file_id, year, source, created_at)"
            " VALUES (1, 7, 1999, 'game_guess', 1)"));
    }
    auto conn = open_job_db(roots_of(dir.path()), path);
    ASSERT_TRUE(conn) << conn.error().text;
    EXPECT_EQ(version(*conn), kSchemaVersion);
    // Equal names show that no object is missing or left over from a step; the loop below then
    // compares types, defaults and keys column by column.
    EXPECT_EQ(user_objects(*conn), user_objects(fresh.conn));
    for (const auto& [table, cols] : catalogue())
      EXPECT_EQ(shape_of(*conn, table), shape_of(fresh.conn, table)) << table;
    // The insert gave no zip_entry, so the empty text found here is the column's default, which
    // later lookups of a plain file rely on.
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM files WHERE id=7 AND rel_path='a.jpg' AND zip_entry=''"), 1);
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM ledger WHERE file_id=7 AND outcome='kept'"), 1);
    if (from >= 3) EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM settings WHERE key='onboarded'"), 1);
    if (from >= 3 && from < 22) {
      // The analysis's state moved from the settings to its own table.
      EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM analysis_state WHERE job_id=1 AND state='running'"), 1);
      // The row must be gone from the settings, as a copy left behind would be a second state that
      // nothing keeps in step with the table.
      EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM settings WHERE key='analysis_state'"), 0);
    }
    if (from >= 5 && from < 7)
      EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM date_suggestions WHERE status='pending' AND month IS NULL"), 1);
  }
}

// The statements that made the two run histories on first use before step 23, as they
// stood: a file of step 21 may hold the tables they made, with rows.
constexpr const char* kFirstUseVerifyRuns = R"(
CREATE TABLE IF NOT EXISTS verify_runs (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL,
  library TEXT NOT NULL,
  at INTEGER NOT NULL,             -- unix seconds, when the read-back finished
  manifest TEXT NOT NULL,          -- which manifest files were used
  listed INTEGER NOT NULL,
  ok INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  missing INTEGER NOT NULL,
  mismatched INTEGER NOT NULL,
  unreadable INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS verify_runs_job ON verify_runs(job_id, id);)";
// The same pattern as above: a table and its index, each made only if absent, so the string may be
// run on a file that already has them.
constexpr const char* kFirstUseBackupRuns = R"(CREATE TABLE IF NOT EXISTS backup_runs (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL,
  kind TEXT NOT NULL,                 -- create | verify
  path TEXT NOT NULL,                 -- the backup folder, resolved
  library TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  finished_at INTEGER NOT NULL,
  files INTEGER NOT NULL,             -- files the library manifest lists (plus proof files on create)
  bytes INTEGER NOT NULL,             -- bytes of the files found good in the backup
  ok_files INTEGER NOT NULL,
  copied INTEGER NOT NULL,
  already_there INTEGER NOT NULL,
  missing INTEGER NOT NULL,
  mismatched INTEGER NOT NULL,
  conflicts INTEGER NOT NULL,
  unreadable INTEGER NOT NULL,
  result TEXT NOT NULL,               -- ok | failed | cancelled
  same_volume INTEGER NOT NULL,
  manifest_fingerprint TEXT NOT NULL, -- BLAKE3 of the library's manifest-sha256.txt at the time
  detail TEXT NOT NULL                -- JSON list of the first problems
);
CREATE INDEX IF NOT EXISTS backup_runs_job ON backup_runs(job_id, id);)";

// A file of step 21: the run histories were made on first use, if ever, and a build's
// start was its apply_runs row. Whatever it holds, it upgrades to the schema of a new
// file, keeps the histories' rows, and knows as started exactly the jobs with a run row.
TEST(DbSchema, AFileOfStep21KeepsItsHistoriesAndItsBuildsStart) {
  // Made by the steps alone, so its two history tables come from the migration and not from the
  // statements above.
  test::JobDb fresh;
  struct Case {
    const char* name;
    bool histories;  // made on first use, one row each
    bool run_row;    // job 1's build had started
  } cases[] = {
      {"neither", false, false},
      {"histories with rows", true, false},
      {"a build's run row", false, true},
      {"both", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir / "lumbra.db";
    make_fixture(path, 21);
    {
      auto raw = Connection::open(path.native(), SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(raw);
      // Job 2 never gets a run row. It is the control that shows the start is marked for each job
      // and not for the whole file.
      ASSERT_TRUE(raw->exec("INSERT INTO jobs(id, name, created_at) VALUES (1, 'library', 5), (2, 'library', 6)"));
      if (c.histories) {
        // One exec runs both statements of the string, the table and its index, so the upgrade
        // meets an index that exists as well as a table.
        ASSERT_TRUE(raw->exec(kFirstUseVerifyRuns));
        ASSERT_TRUE(raw->exec(kFirstUseBackupRuns));
        ASSERT_TRUE(raw->exec(
            "INSERT INTO verify_runs(job_id, library, at, manifest, listed, ok, bytes, missing, mismatched, unreadable)"
            " VALUES (1, '/lib', 7, 'manifest-sha256.txt', 10, 9, 900, 1, 0, 0)"));
        ASSERT_TRUE(raw->exec(
            "INSERT INTO backup_runs(job_id, kind, path, library, started_at, finished_at, files, bytes, ok_files,"
            " copied, already_there, missing, mismatched, conflicts, unreadable, result, same_volume,"
            " manifest_fingerprint, detail) VALUES (1, 'create', '/backup', '/lib', 8, 9, 10, 1000, 10, 10, 0, 0, 0,"
            " 0, 0, 'ok', 0, 'abc', '[]')"));
      }
      if (c.run_row) {
        // The times are 0 on purpose: a run row means the build started, whatever its times say.
        ASSERT_TRUE(raw->exec("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at)"
                              " VALUES (1, '/lib', 'done', 'done', 0, 0)"));
      }
    }
    auto conn = open_job_db(roots_of(dir.path()), path);
    ASSERT_TRUE(conn) << conn.error().text;
    EXPECT_EQ(version(*conn), kSchemaVersion);
    EXPECT_EQ(user_objects(*conn), user_objects(fresh.conn));
    // Compares columns, not the stored SQL. SQLite keeps the text of a CREATE statement with its
    // comments and spacing, so a table made on first use can differ in text and still have the
    // same shape.
    for (const char* table : {"jobs", "verify_runs", "backup_runs"})
      EXPECT_EQ(shape_of(*conn, table), shape_of(fresh.conn, table)) << table;
    // Without histories the count must be 0 and not an error: the upgrade makes both tables even
    // when the file never had them.
    const int rows = c.histories ? 1 : 0;
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM verify_runs WHERE job_id=1 AND listed=10 AND ok=9 AND missing=1"),
              rows);
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM backup_runs WHERE job_id=1 AND result='ok' AND files=10"), rows);
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM apply_runs WHERE job_id=1"), c.run_row ? 1 : 0);
    EXPECT_EQ(build_started(*conn, 1).value(), c.run_row);
    EXPECT_FALSE(build_started(*conn, 2).value());
    // An unknown job is answered with false rather than an error, so a caller cannot tell it from
    // a job that has not started.
    EXPECT_FALSE(build_started(*conn, 3).value()) << "no such job";
    // A new job of the upgraded file has not started.
    const std::int64_t made = create_job(*conn).value();
    EXPECT_FALSE(build_started(*conn, made).value());
  }
}

// A file of step 24 gets the job's revision at 0 and no derived rows current (an older
// version rebuilt them on every read): the next refresh, at the latest the build's start,
// makes them current. A write raises the revision; one that no derived row reads carries
// the rows current before it.
TEST(DbSchema, AFileOfStep24HasNoDerivedRowsCurrent) {
  test::TempDir dir;
  const auto path = dir / "lumbra.db";
  make_fixture(path, 24);
  {
    auto raw = Connection::open(path.native(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->exec("INSERT INTO jobs(id, name, created_at) VALUES (1, 'library', 5)"));
  }
  auto conn = open_job_db(roots_of(dir.path()), path);
  ASSERT_TRUE(conn) << conn.error().text;
  EXPECT_EQ(version(*conn), kSchemaVersion);
  // Existing jobs start at revision 0, the same as if no write had been counted yet.
  EXPECT_EQ(job_revision(*conn, 1).value(), 0);
  for (Derived rows : {Derived::dates, Derived::plan}) {
    // No value at all, which differs from 0: with 0 the rows would match the job's revision and
    // pass as current without ever having been made.
    EXPECT_EQ(derived_revision(*conn, 1, rows).value(), std::nullopt);
    EXPECT_FALSE(derived_current(*conn, 1, rows).value());
    // True means the mark was taken, because the revision given, 0, is still the job's revision.
    EXPECT_TRUE(set_derived_revision(*conn, 1, rows, 0).value());
    EXPECT_TRUE(derived_current(*conn, 1, rows).value());
  }
  struct Case {
    const char* what;
    Touches touches;
    bool still_current;
  } cases[] = {{"a review decision", Touches::decisions_only, true}, {"a date decision", Touches::derived_inputs, false}};
  // The cases share the job and run in order. The first raises the revision from 0 to 1 and
  // carries both marks along, so the rows stay current. The second raises it from 1 to 2 and
  // leaves the marks at 1, so they no longer match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t before = job_revision(*conn, 1).value();
    EXPECT_EQ(bump_job_revision(*conn, 1, c.touches).value(), before + 1);
    for (Derived rows : {Derived::dates, Derived::plan})
      EXPECT_EQ(derived_current(*conn, 1, rows).value(), c.still_current);
    // Rows made from inputs read before a write that came in between are not marked.
    EXPECT_FALSE(set_derived_revision(*conn, 1, Derived::dates, before).value());
    // Marking with the present revision succeeds. Both kinds must be current again here, since the
    // next case starts from that state.
    EXPECT_TRUE(set_derived_revision(*conn, 1, Derived::dates, before + 1).value());
    EXPECT_TRUE(set_derived_revision(*conn, 1, Derived::plan, before + 1).value());
  }
  // A missing job also reads as revision 0, so the number alone does not show that a job exists.
  // Its derived rows still count as not current.
  EXPECT_EQ(job_revision(*conn, 2).value(), 0) << "no such job";
  EXPECT_FALSE(derived_current(*conn, 2, Derived::dates).value());
}

TEST(DbSchema, UpToDateAndNewerFilesRunNoStep) {
  test::TempDir dir;
  const auto path = dir / "lumbra.db";
  auto roots = roots_of(dir.path());
  {
    // The inner block closes the first connection, so the second opening starts from the file and
    // not beside an open connection.
    auto conn = open_job_db(roots, path);
    ASSERT_TRUE(conn);
  }
  // A second opening would fail on the first ALTER if any step ran again.
  auto again = open_job_db(roots, path);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(version(*again), kSchemaVersion);

  // A file written by a newer program: opened as it is, no step, no error.
  const auto newer = dir / "newer.db";
  // A file with only the base batch that claims version 99. Any step that ran on it would leave a
  // trace, such as the library_files table looked for at the end.
  make_fixture(newer, 0);
  {
    auto raw = Connection::open(newer.native(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw->exec("PRAGMA user_version = 99"));
  }
  auto conn = open_job_db(roots, newer);
  ASSERT_TRUE(conn) << conn.error().text;
  EXPECT_EQ(version(*conn), 99);
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM sqlite_master WHERE name='library_files'"), 0);
}

// A step that fails half-way must leave the file at the previous version with none of the
// step applied, so that the next opening can run the whole step again.
TEST(DbSchema, StepCutShortLeavesPreviousVersionAndRunsAgain) {
  test::TempDir dir;
  const auto path = dir / "lumbra.db";
  // Version 1, so that step 2 is the first to run when the file is opened.
  make_fixture(path, 1);
  {
    // Step 2's fourth statement (sidecars gains description) will now fail, after its
    // first three (files gains dev, inode, asset_id) have run.
    auto raw = Connection::open(path.native(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw->exec("ALTER TABLE sidecars ADD COLUMN description TEXT"));
  }
  auto roots = roots_of(dir.path());
  auto failed = open_job_db(roots, path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::other);
  // SQLite's own message must reach the caller, which also proves that the step failed at the
  // planned statement and not somewhere earlier.
  EXPECT_NE(failed.error().text.find("duplicate column name: description"), std::string::npos)
      << failed.error().text;
  {
    auto raw = Connection::open(path.native(), SQLITE_OPEN_READWRITE);
    EXPECT_EQ(version(*raw), 1);
    // With the step's first three statements kept, the table would have 49 columns. The next
    // opening would then fail on adding dev a second time.
    EXPECT_EQ(columns_of(*raw, "files").size(), 46u);  // dev, inode, asset_id rolled back
    // Removes the obstacle and nothing else, so the opening below has to run step 2 from its first
    // statement.
    ASSERT_TRUE(raw->exec("ALTER TABLE sidecars DROP COLUMN description"));
  }
  auto conn = open_job_db(roots, path);
  ASSERT_TRUE(conn) << conn.error().text;
  EXPECT_EQ(version(*conn), kSchemaVersion);
  EXPECT_EQ(columns_of(*conn, "files"), catalogue().at("files"));
}

TEST(DbSchema, PathsAreCheckedBeforeAnythingIsCreated) {
  test::TempDir dir;
  // The data folder does not exist yet; asking for it as a writable root makes it, as the next
  // line checks.
  auto roots = roots_of(dir / "data");
  ASSERT_TRUE(std::filesystem::exists(dir / "data"));

  // A missing folder under a root is made, then the file.
  auto nested = open_job_db(roots, dir / "data" / "a" / "b" / "lumbra.db");
  ASSERT_TRUE(nested) << nested.error().text;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "data" / "a" / "b" / "lumbra.db"));

  auto outside = open_job_db(roots, dir / "elsewhere" / "lumbra.db");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, ErrorKind::permission_denied);
  // The refusal has to come before any folder is made, or a rejected path would still leave a
  // trace outside the root.
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

  test::write_file(dir / "target.db", "");
  // The link lies inside the root and its target outside, so judging by the link's own place would
  // let the database be written elsewhere. The target's size of 0 shows that nothing was written
  // through it.
  std::filesystem::create_symlink(dir / "target.db", dir / "data" / "link.db");
  auto link = open_job_db(roots, dir / "data" / "link.db");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind, ErrorKind::permission_denied);
  EXPECT_EQ(std::filesystem::file_size(dir / "target.db"), 0u);

  // A relative path depends on the process's current folder, so it is refused even though the file
  // name alone looks harmless.
  auto relative = open_job_db(roots, "lumbra.db");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().kind, ErrorKind::permission_denied);
}

TEST(DbSchema, UnopenableFileNamesThePath) {
  test::TempDir dir;
  auto roots = roots_of(dir.path());
  std::filesystem::create_directory(dir / "folder.db");  // a folder where the file should be
  auto conn = open_job_db(roots, dir / "folder.db");
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind, ErrorKind::other);
  // SQLite's message for a file it cannot open does not say which one, so the path is added after
  // a colon.
  EXPECT_NE(conn.error().text.find(": " + (dir / "folder.db").string()), std::string::npos) << conn.error().text;
}

TEST(DbSchema, ConstraintsThatProtectTheLedger) {
  test::JobDb t;
  const auto src = t.add_source("/p");
  auto ok = [&](const std::string& sql) { return bool(t.conn.exec(sql.c_str())); };
  // Leaves out zip_entry, so both attempts get the empty default and the second collides on the
  // unique key.
  const std::string file = "INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext) VALUES (" +
                           std::to_string(t.job) + ", " + std::to_string(src) + ", 'a.jpg', 1, 0, 'photo', 'jpg')";
  ASSERT_TRUE(ok(file));
  EXPECT_FALSE(ok(file)) << "same (job, source, rel_path, zip_entry) twice";
  EXPECT_FALSE(ok("INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext)"
                  " VALUES (1, 999, 'b.jpg', 1, 0, 'photo', 'jpg')"))
      << "unknown source";
  // File 1 is the row inserted above, the first of an empty table.
  ASSERT_TRUE(ok("INSERT INTO ledger(job_id, file_id, outcome) VALUES (1, 1, 'kept')"));
  // One ledger row per file, whatever the outcome: a second, different outcome is refused and not
  // added beside the first.
  EXPECT_FALSE(ok("INSERT INTO ledger(job_id, file_id, outcome) VALUES (1, 1, 'skipped')"));
  // Given by position: file id, job id, destination, digest, size.
  ASSERT_TRUE(ok("INSERT INTO library_files VALUES (1, 1, 'L/a.jpg', 'h', 1)"));
  // Nothing cascades from here, so code that replaces a file row must first remove the ledger and
  // library rows that point at it.
  EXPECT_FALSE(ok("DELETE FROM files WHERE id=1")) << "referenced by ledger and library_files";
  EXPECT_EQ(t.scalar("SELECT count(*) FROM files"), 1);
}

}  // namespace
}  // namespace lu::db
