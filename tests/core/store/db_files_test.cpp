/*
 * Stores scanned files in a job database and checks the rows that hang on them: ledger, sidecar
 * and library entries. The fixture gives a test its own database with one source; the test builds
 * records, stores them and mostly reads the result back with plain SQL, so a mistake shared by a
 * writer and its reader would still show. Ids are looked up again after a repeated store, because
 * the file then has a new row. Other tests cover chunked commits, outcome words, digests, taken
 * paths, clock seconds and transactions.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/store/db.hpp"
#include "support/jobdb.hpp"

namespace lu::db {
namespace {

// Sets only what a plain photo needs and leaves each optional field empty, so a test sees the
// stored defaults for whatever it does not set itself.
scan::FileRecord record(std::int64_t source, std::string rel, std::string zip_entry = "") {
  scan::FileRecord r;
  r.source_id = source;
  r.rel_path = std::move(rel);
  r.zip_entry = std::move(zip_entry);
  r.size = 100;
  r.kind = "photo";
  r.ext = "jpg";
  return r;
}

// Reads only the first row, one string per column, and returns an empty list when there is no row.
// A blob gets a leading "x", so an empty blob ("x") differs from both NULL ("NULL") and empty text
// ("").
std::vector<std::string> row_text(Connection& conn, const std::string& sql) {
  auto st = conn.prepare(sql);
  EXPECT_TRUE(st) << st.error().text;
  std::vector<std::string> out;
  if (!st || !st->step().value_or(false)) return out;
  for (int i = 0; i < st->column_count(); ++i) {
    if (st->is_null(i)) {
      out.push_back("NULL");
    } else if (sqlite3_column_type(st->handle(), i) == SQLITE_BLOB) {
      auto b = *st->blob(i);
      out.push_back("x" + std::string(b.begin(), b.end()));
    } else {
      // Numbers arrive in SQLite's own text form, so expected values for REAL columns are spelled
      // "1.0" or "47.5" and those for integers "100".
      out.push_back(*st->text(i));
    }
  }
  return out;
}

class DbFiles : public ::testing::Test {
 protected:
  // Looks up by path and zip entry alone, not by job or source, so it is only unambiguous while
  // one stored file has that pair. A file outside a zip is stored with an empty zip_entry, which
  // the default argument matches. Answers -1 when no row fits.
  std::int64_t file_id(const std::string& rel, const std::string& zip = "") {
    auto st = t.conn.prepare("SELECT id FROM files WHERE rel_path=?1 AND zip_entry=?2");
    return st->bind_all(rel, zip).query_int().value().value_or(-1);
  }
  // A failed assertion here ends only this helper, not the test that called it; the test is marked
  // failed but runs on.
  void store(std::vector<scan::FileRecord> records) {
    auto st = store_scanned_files(t.conn, t.job, records);
    ASSERT_TRUE(st) << st.error().text;
  }

  // Must stay declared before src, whose initializer adds a source to this database; members are
  // built in order of declaration.
  test::JobDb t;
  std::int64_t src = t.add_source("/photos");
};

TEST_F(DbFiles, EveryFieldLandsInItsColumn) {
  scan::FileRecord r = record(src, "dir/a.jpg");
  // The largest unsigned value has all 64 bits set, which read as signed is -1: that is the size
  // expected below.
  r.size = std::numeric_limits<std::uint64_t>::max();  // stored as its signed bit pattern
  r.mtime = -86400;
  r.blake3 = std::string(64, 'a');
  r.exif_dto = "2020-01-02 03:04:05";
  r.exif_digitized = "2020-01-02 03:04:06";
  r.exif_tz_min = -300;
  r.qt_date = "2020-01-02 08:04:05";
  r.qt_tz_min = 60;
  r.is_scan = true;
  r.make = "Make";
  r.model = "Model";
  r.serial = "S1";
  // Latitude and longitude without an altitude: gps_alt must become NULL by itself while the other
  // two keep their values.
  r.gps = GeoPoint{47.5, -122.25, std::nullopt};
  r.width = 4000;
  r.height = 3000;
  r.orientation = 6;
  r.burst_id = "B";
  r.live_photo_id = "L";
  r.decode_ok = true;
  r.ends_with_eoi = false;
  r.embedded_payload = "mpf";
  r.phash = Bytes{'p', 'h'};
  r.is_placeholder = true;
  r.is_package = false;
  r.takeout_album = "Photos from 2019";
  r.album = "Trip";
  r.folder_name = "Party";
  r.collection = "Prints";
  r.error = "boom";
  r.dev = 5;
  r.inode = 77;
  r.has_exif = true;
  r.camera_exposure = false;
  r.user_comment = "hi";
  r.light_key = "t" + std::string(64, 'b');
  r.pixel_digest = Bytes{'p', 'd'};
  r.signature = Bytes{};  // present but empty: a blob, not NULL
  r.capture_id = "C";
  store({r});
  // The expected values follow the order of the SELECT list. These 46 columns, the nine checked
  // next and id make up the 56 columns of files, so a new column belongs in one of the two lists.
  EXPECT_EQ(row_text(t.conn,
                     "SELECT job_id, source_id, rel_path, zip_entry, size, mtime, blake3, kind, ext, exif_dto,"
                     " exif_digitized, exif_tz_min, qt_date, qt_tz_min, is_scan, make, model, serial, gps_lat,"
                     " gps_lon, gps_alt, width, height, orientation, burst_id, live_photo_id, decode_ok,"
                     " ends_with_eoi, embedded_payload, phash, is_placeholder, is_package, takeout_album, album,"
                     " folder_name, collection, error, dev, inode, has_exif, camera_exposure, user_comment,"
                     " light_key, pixel_digest, signature, capture_id FROM files"),
            (std::vector<std::string>{"1", std::to_string(src), "dir/a.jpg", "", "-1", "-86400",
                                      std::string(64, 'a'), "photo", "jpg", "2020-01-02 03:04:05",
                                      "2020-01-02 03:04:06", "-300", "2020-01-02 08:04:05", "60", "1", "Make",
                                      "Model", "S1", "47.5", "-122.25", "NULL", "4000", "3000", "6", "B", "L", "1",
                                      "0", "mpf", "xph", "1", "0", "Photos from 2019", "Trip", "Party", "Prints",
                                      "boom", "5", "77", "1", "0", "hi", "t" + std::string(64, 'b'), "xpd", "x",
                                      "C"}));
  // Columns the store leaves to later passes.
  EXPECT_EQ(row_text(t.conn,
                     "SELECT best_date, date_source, date_confidence, date_is_utc, tz_offset_min, raw_dates,"
                     " sidecar_id, sidecar_rule, asset_id FROM files"),
            std::vector<std::string>(9, "NULL"));

  // A bare record: every optional NULL, flags 0, zip_entry the empty text.
  store({record(src, "b.png")});
  // decode_ok has three states: NULL here for not known, 0 and 1 for an answer. is_scan,
  // is_placeholder and is_package have only two, so an untouched record gives 0.
  EXPECT_EQ(row_text(t.conn,
                     "SELECT zip_entry, blake3, gps_lat, gps_alt, decode_ok, phash, is_scan, is_placeholder,"
                     " is_package, dev FROM files WHERE rel_path='b.png'"),
            (std::vector<std::string>{"", "NULL", "NULL", "NULL", "NULL", "NULL", "0", "0", "0", "NULL"}));
}

TEST_F(DbFiles, StoringAgainReplacesTheRowAndForgetsWhatHungOnIt) {
  auto media = record(src, "Takeout/Google Photos/Trip/a.jpg");
  media.ledger = {{LedgerOutcome::kept, "first"}};
  auto json = record(src, "Takeout/Google Photos/Trip/a.jpg.json");
  json.kind = "sidecar";
  json.takeout = TakeoutSidecar{"Trip", "a.jpg.json", "a.jpg", 1'500'000'000, GeoPoint{1, 2, 3}, {}, "desc"};
  store({media, json});
  const auto old_media = file_id(media.rel_path);
  const auto old_json = file_id(json.rel_path);
  // Hangs a library row and a sidecar match on the media file, so the next store has something to
  // clear away besides the ledger entry.
  ASSERT_TRUE(insert_library_file(t.conn, old_media, t.job, "L/a.jpg", std::string(64, 'c'), 100));
  ASSERT_TRUE(t.conn.exec(("UPDATE sidecars SET matched_file_id=" + std::to_string(old_media) +
                           ", match_rule='exact'").c_str()));

  // The media file again, now without a ledger entry.
  media.ledger.reset();
  // Only the media file is stored again. The JSON's file row and sidecar row must survive, since a
  // store replaces just the files it is given.
  store({media});
  const auto new_media = file_id(media.rel_path);
  // The old row is replaced, not updated in place, so an id fetched before the store no longer
  // names the file.
  EXPECT_NE(new_media, old_media);
  EXPECT_EQ(t.scalar("SELECT count(*) FROM files"), 2);
  EXPECT_EQ(t.scalar("SELECT count(*) FROM ledger"), 0);
  EXPECT_EQ(t.scalar("SELECT count(*) FROM library_files"), 0);
  // The sidecar belongs to the JSON file and keeps its title, altitude and description. Only its
  // match is cleared, because the file it pointed at is gone; the rule goes with it, as it would
  // describe a match that no longer exists.
  EXPECT_EQ(row_text(t.conn, "SELECT file_id, matched_file_id, match_rule, title, geo_alt, description FROM sidecars"),
            (std::vector<std::string>{std::to_string(old_json), "NULL", "NULL", "a.jpg", "3.0", "desc"}));

  // The JSON again: its old sidecars row goes, the new one starts unmatched.
  ASSERT_TRUE(t.conn.exec(("UPDATE sidecars SET matched_file_id=" + std::to_string(new_media) +
                           ", match_rule='exact'").c_str()));
  // Dropping the altitude makes the new content differ from the old, so a sidecar row left from
  // the first store would show as 3.0 instead of NULL.
  json.takeout->geo = GeoPoint{1, 2, std::nullopt};
  store({json});
  const auto new_json = file_id(json.rel_path);
  EXPECT_NE(new_json, old_json);
  // The count and the other columns can share one SELECT because SQLite allows bare columns beside
  // an aggregate; with a single row they can only come from that row.
  EXPECT_EQ(row_text(t.conn, "SELECT count(*), file_id, matched_file_id, match_rule, geo_lat, geo_alt FROM sidecars"),
            (std::vector<std::string>{"1", std::to_string(new_json), "NULL", "NULL", "1.0", "NULL"}));

  // The same rel_path in another zip entry, another source or another job is another file.
  auto other_src = t.add_source("/other");
  store({record(src, media.rel_path, "inner.jpg"), record(other_src, media.rel_path)});
  std::vector<scan::FileRecord> other_job{record(src, media.rel_path)};
  ASSERT_TRUE(store_scanned_files(t.conn, t.job + 1, other_job));
  // Four rows share the path: the plain file, the one with zip entry inner.jpg, the one of the
  // other source and the one of the other job. None replaced another, as the identity is job,
  // source, path and zip entry together.
  EXPECT_EQ(t.scalar("SELECT count(*) FROM files WHERE rel_path='Takeout/Google Photos/Trip/a.jpg'"), 4);
  EXPECT_EQ(file_id(media.rel_path, "inner.jpg") > new_media, true);
}

// Each chunk of 10,000 records is its own transaction: a failure undoes the chunk it falls in and
// leaves the earlier ones stored.
TEST_F(DbFiles, ChunksOfTenThousandCommitOneByOne) {
  struct Case {
    std::size_t bad;       // index of the record that breaks a constraint
    std::int64_t stored;   // rows left afterwards
  };
  // Records 0 to 9,999 are the first chunk. Index 22,000 falls in the third, so two chunks stay,
  // 20,000 rows; 10,000 is the first of the second, so one stays; 9,999 is the last of the first,
  // so nothing does; 24,999 ends the short last chunk of 5,000.
  const Case cases[] = {{22'000, 20'000}, {10'000, 10'000}, {9'999, 0}, {24'999, 20'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE("bad record " + std::to_string(c.bad));
    // A new database for each case, as rows committed by one case would be counted in the next.
    test::JobDb db;
    const auto s = db.add_source("/p");
    std::vector<scan::FileRecord> records;
    for (int i = 0; i < 25'000; ++i) {
      records.push_back(record(s, "f" + std::to_string(i) + ".jpg"));
      // Gives every record a ledger entry, so equal counts of files and ledger rows show that both
      // are committed and undone together.
      records.back().ledger = {{LedgerOutcome::kept, ""}};
    }
    records[c.bad].source_id = 999;  // no such source: the foreign key refuses the row
    auto st = store_scanned_files(db.conn, db.job, records);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind, ErrorKind::other);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM files"), c.stored);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM ledger"), c.stored);
    // The failed chunk must be rolled back before the error is answered; an open transaction would
    // make the connection's next BEGIN fail.
    EXPECT_FALSE(db.conn.in_transaction());
  }
  // And all 25,000 when nothing fails; an empty list does nothing.
  std::vector<scan::FileRecord> records;
  for (int i = 0; i < 25'000; ++i) records.push_back(record(src, "f" + std::to_string(i) + ".jpg"));
  store(records);
  store({});
  EXPECT_EQ(t.scalar("SELECT count(*) FROM files"), 25'000);
}

TEST_F(DbFiles, LedgerOutcomeReplacesAllFourValues) {
  store({record(src, "a.jpg"), record(src, "b.jpg")});
  const auto a = file_id("a.jpg"), b = file_id("b.jpg");
  ASSERT_TRUE(set_ledger_outcome(t.conn, t.job, b, LedgerOutcome::kept, "keeper", std::nullopt, std::nullopt));
  ASSERT_TRUE(set_ledger_outcome(t.conn, t.job, a, LedgerOutcome::duplicate_of, "same bytes", b, "L/b.jpg"));
  const auto id = t.scalar(("SELECT id FROM ledger WHERE file_id=" + std::to_string(a)).c_str());
  // Passes another job and no target. The row read next keeps its id and its first job_id, so an
  // existing entry is updated in place, and the old target id and path are cleared to NULL rather
  // than left from the duplicate_of outcome.
  ASSERT_TRUE(set_ledger_outcome(t.conn, t.job + 1, a, LedgerOutcome::set_aside, "user", std::nullopt, std::nullopt));
  EXPECT_EQ(row_text(t.conn, "SELECT id, job_id, outcome, reason, target_file_id, target_path FROM ledger"
                             " WHERE file_id=" + std::to_string(a)),
            (std::vector<std::string>{std::to_string(id), std::to_string(t.job), "set_aside", "user", "NULL",
                                      "NULL"}));

  auto entry = ledger_entry(t.conn, a);
  // Two layers: the result says whether the query worked, the optional inside it whether the file
  // has a ledger row.
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->outcome, LedgerOutcome::set_aside);
  EXPECT_EQ((*entry)->reason, "user");
  EXPECT_EQ((*entry)->target_file_id, std::nullopt);
  ASSERT_TRUE(set_ledger_outcome(t.conn, t.job, a, LedgerOutcome::merged_into, "x", b, std::nullopt));
  EXPECT_EQ((*ledger_entry(t.conn, a))->target_file_id, b);

  // A word the program does not know reads as skipped; no row reads as none.
  ASSERT_TRUE(t.conn.exec(("UPDATE ledger SET outcome='Kept' WHERE file_id=" + std::to_string(b)).c_str()));
  EXPECT_EQ((*ledger_entry(t.conn, b))->outcome, LedgerOutcome::skipped);
  EXPECT_EQ(*ledger_entry(t.conn, 12345), std::nullopt);
}

TEST(DbOutcome, ParseIsExactAndRoundTrips) {
  for (auto o : {LedgerOutcome::kept, LedgerOutcome::duplicate_of, LedgerOutcome::merged_into,
                 LedgerOutcome::set_aside, LedgerOutcome::unreadable, LedgerOutcome::skipped_non_media,
                 LedgerOutcome::skipped})
    EXPECT_EQ(parse_outcome(outcome_code(o)), o);
  // Near misses: empty, cut short, wrong case, a space at either end. "skipped_non" extends one
  // real word and is the start of another, so matching by prefix in either direction would accept
  // it.
  for (const char* bad : {"", "skip", "Kept", "kept ", " kept", "skipped_non"})
    EXPECT_EQ(parse_outcome(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_outcome("skipped"), LedgerOutcome::skipped);
  EXPECT_EQ(parse_outcome("skipped_non_media"), LedgerOutcome::skipped_non_media);
}

TEST_F(DbFiles, Blake3IsRecordedOnceAndNeverOverwritten) {
  auto r = record(src, "a.mov");
  r.light_key = "t" + std::string(64, '1');
  store({r});
  const auto id = file_id("a.mov");
  const std::string d1(64, 'd'), d2(64, 'e');

  auto missing = record_blake3(t.conn, 999, d1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
  EXPECT_EQ(missing.error().text, "no file 999");

  ASSERT_TRUE(record_blake3(t.conn, id, d1));
  ASSERT_TRUE(record_blake3(t.conn, id, d1));  // the same value again: nothing to do
  // A digest that differs is reported as invalid data and the first one stays, as the row read at
  // the end shows; the light_key set at the scan is untouched too.
  auto differs = record_blake3(t.conn, id, d2);
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().kind, ErrorKind::invalid_data);
  EXPECT_EQ(differs.error().text,
            "file " + std::to_string(id) + ": BLAKE3 " + d2 + " differs from the recorded " + d1);
  EXPECT_EQ(row_text(t.conn, "SELECT blake3, light_key FROM files"),
            (std::vector<std::string>{d1, "t" + std::string(64, '1')}));
}

TEST_F(DbFiles, LibraryRowsAndTakenPaths) {
  store({record(src, "a.jpg"), record(src, "b.jpg")});
  const auto a = file_id("a.jpg"), b = file_id("b.jpg");
  ASSERT_TRUE(insert_library_file(t.conn, a, t.job, "2020/a.jpg", std::string(64, 'a'), 100));
  // A file has at most one library row, and within a job a destination belongs to at most one
  // file; both are refused by the table's constraints.
  EXPECT_FALSE(insert_library_file(t.conn, a, t.job, "2020/a2.jpg", std::string(64, 'a'), 100)) << "second copy";
  EXPECT_FALSE(insert_library_file(t.conn, b, t.job, "2020/a.jpg", std::string(64, 'b'), 100)) << "same path";
  EXPECT_FALSE(insert_library_file(t.conn, 999, t.job, "2020/z.jpg", std::string(64, 'b'), 1)) << "no such file";

  EXPECT_EQ(*library_dest_path(t.conn, a), "2020/a.jpg");
  EXPECT_EQ(*library_dest_path(t.conn, b), std::nullopt);

  // Written with literal ids: job 1 and file 1 are the first rows of this new database.
  ASSERT_TRUE(t.conn.exec("INSERT INTO library_extras(job_id, dest_path, file_id, kind, blake3, size)"
                          " VALUES (1, '2020/a.xmp', 1, 'xmp_sidecar', 'h', 1),"
                          " (1, '.heads/a.jpg', 1, 'jpeg_head', 'h', 1)"));
  struct Case {
    std::int64_t job;
    const char* path;
    bool taken;
  };
  // Paths are compared exactly, so 2020/A.jpg is free beside 2020/a.jpg. Extras occupy their paths
  // just as library files do, and another job's paths do not count.
  const Case cases[] = {{t.job, "2020/a.jpg", true},  {t.job, "2020/A.jpg", false}, {t.job, "2020/a.xmp", true},
                        {t.job, ".heads/a.jpg", true}, {t.job, "2020/b.jpg", false}, {t.job + 1, "2020/a.jpg", false}};
  for (const auto& c : cases) {
    auto taken = library_path_taken(t.conn, c.job, c.path);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, c.taken) << c.path << " job " << c.job;
  }
}

TEST(DbTime, SecondsSince1970RoundDownAndNeverGoNegative) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(secs_since_epoch(epoch - seconds(10)), 0u);
  // Half a second before 1970 rounds down to -1, which must be held at 0; turned into an unsigned
  // number it would be enormous.
  EXPECT_EQ(secs_since_epoch(epoch - milliseconds(500)), 0u);
  EXPECT_EQ(secs_since_epoch(epoch + milliseconds(1900)), 1u);
  EXPECT_EQ(secs_since_epoch(epoch + seconds(1'700'000'000)), 1'700'000'000u);
  EXPECT_GT(now_secs(), 1'600'000'000u);
}

TEST_F(DbFiles, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = begin_transaction(t.conn);
    ASSERT_TRUE(tx);
    // SQLite refuses a BEGIN inside an open transaction, so this store would fail if an empty list
    // still opened one.
    store({});  // nothing opened inside an empty store
    ASSERT_TRUE(t.conn.exec("INSERT INTO settings VALUES (1, 'k', 'v')"));
  }
  // Leaving the block without a commit undid the insert. The second block inserts the same job and
  // key, which the primary key would refuse if the first row were still there.
  EXPECT_EQ(t.scalar("SELECT count(*) FROM settings"), 0);
  {
    auto tx = begin_transaction(t.conn);
    ASSERT_TRUE(t.conn.exec("INSERT INTO settings VALUES (1, 'k', 'v')"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(t.scalar("SELECT count(*) FROM settings"), 1);
  EXPECT_FALSE(t.conn.in_transaction());
}

}  // namespace
}  // namespace lu::db
