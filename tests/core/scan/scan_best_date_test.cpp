/*
 * The date pass runs over files stored in a job database, and the date columns it writes are
 * compared as text. Records are collected in memory with add(), written together by store(), which
 * also links Takeout JSON to its media, and only then dated by pass() and read back with cols().
 * The pass picks the best of several candidate dates, keeps the candidates as raw JSON, and must
 * leave rows alone that already hold the right values.
 */
#include "core/scan/scan_best_date.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/source/dates.hpp"
#include "support/jobdb.hpp"

namespace lu::scan {
namespace {

class BestDatePass : public ::testing::Test {
 protected:
  BestDatePass() { source = db.add_source("/photos"); }

  // The reference points into a vector and is valid only until the next add(), which may move the
  // records, so fields are set straight away. store() adds records as well. The ext is "jpg" for
  // videos and sidecars too, so it is the kind that tells them apart here.
  FileRecord& add(std::string kind, std::string rel, std::string entry = "") {
    FileRecord r;
    r.source_id = source;
    r.rel_path = std::move(rel);
    r.zip_entry = std::move(entry);
    r.kind = std::move(kind);
    r.ext = "jpg";
    records.push_back(std::move(r));
    return records.back();
  }
  // Stores the records, then a Takeout JSON with `ts` for each file of `links`.
  void store(const std::vector<std::pair<std::string, std::int64_t>>& links = {}) {
    for (const auto& [rel, ts] : links) {
      FileRecord& j = add("sidecar", rel + ".json");
      j.takeout = TakeoutSidecar{"", rel + ".json", std::nullopt, ts};
    }
    // A failed ASSERT leaves only this function, not the calling test. The links come after it
    // because they look up ids that exist once the rows are stored.
    ASSERT_TRUE(db::store_scanned_files(db.conn, db.job, records));
    for (const auto& [rel, ts] : links) link(rel, rel + ".json");
  }
  // Media is matched by rel_path alone, so naming a zip links its members: "archive.zip" reaches
  // the entry stored under it.
  void link(const std::string& media, const std::string& json) {
    auto st = db.conn.prepare(
        "UPDATE files SET sidecar_id=(SELECT s.id FROM sidecars s JOIN files j ON j.id=s.file_id WHERE j.rel_path=?2)"
        " WHERE rel_path=?1");
    ASSERT_TRUE(st->bind_all(media, json).run());
  }
  std::uint64_t pass() {
    auto n = update_best_dates(db.conn, db.job);
    // A failed pass is reported here and then counts as 0, so the test goes on to its other
    // checks.
    EXPECT_TRUE(n) << n.error().text;
    return n.value_or(0);
  }
  // "best|source|confidence|utc|offset|raw", NULL shown as "-".
  std::string cols(const std::string& rel, const std::string& entry = "") {
    // In SQL, joining text with NULL gives NULL, so without coalesce one absent column would blank
    // the whole line.
    auto st = db.conn.prepare(
        "SELECT coalesce(best_date,'-') || '|' || coalesce(date_source,'-') || '|' || coalesce(date_confidence,'-')"
        " || '|' || coalesce(date_is_utc,'-') || '|' || coalesce(tz_offset_min,'-') || '|' || coalesce(raw_dates,'-')"
        " FROM files WHERE rel_path=?1 AND zip_entry=?2");
    st->bind_all(rel, entry);
    // No column can be NULL after coalesce, so "missing" means that no such row exists.
    return st->query_text()->value_or("missing");
  }
  // Counts rows written since the connection opened, including updates that store the value
  // already there, so it exposes needless writes that the columns would not show.
  std::int64_t changes() { return sqlite3_total_changes64(db.conn.handle()); }

  test::JobDb db;
  std::int64_t source = 0;
  std::vector<FileRecord> records;
};

TEST_F(BestDatePass, EveryRowGetsItsDateSourceConfidenceAndRawDates) {
  auto& a = add("photo", "a.jpg");
  a.exif_dto = "2019-05-01 10:00:00";
  a.exif_tz_min = 120;
  auto& clip = add("video", "clip.mov");
  clip.qt_date = "2019-05-01 08:00:00";
  clip.qt_tz_min = 120;
  add("video", "utc.mov").qt_date = "2019-05-01 08:00:00";
  // A scan's EXIF dates tell of the scanning, not of the picture, so the file name wins although
  // both EXIF dates stay in the raw JSON.
  auto& scanned = add("photo", "scans/IMG_20190501_101500.jpg");
  scanned.is_scan = true;
  scanned.exif_dto = "2001-01-01 00:00:00";
  scanned.exif_digitized = "2020-02-02 02:02:02";
  add("photo", "t/old.jpg");
  add("photo", "t/future.jpg");
  add("photo", "2019-07 Trip/month.jpg");
  add("photo", "2019-07-14 Wedding/day.jpg");
  add("photo", "2019-02-30 Party/impossible.jpg");
  add("photo", "cloud/.IMG_20190501_101500.jpg.icloud").is_placeholder = true;
  // Between the leading dot and .icloud there is no name at all, so nothing can be dated, and the
  // pass must get through it without an error.
  add("photo", "cloud/..icloud");
  add("photo", "misc/nothing.jpg");
  // Colons in the date part make this value unusable, so the digitized date is taken at 0.85. The
  // rejected text is still kept raw as it was.
  auto& bad = add("photo", "u/bad.jpg");
  bad.exif_dto = "2019:05:01 10:00:00";
  bad.exif_digitized = "2019-05-02 11:00:00";
  // All six candidates are present and each has a different time, so the result shows which one
  // won: 12:00:01 is the original EXIF date.
  auto& member = add("photo", "archive.zip", "2018-03-04 Party/IMG_20180304_120000.jpg");
  member.exif_dto = "2018-03-04 12:00:01";
  member.exif_digitized = "2018-03-04 12:00:02";
  member.qt_date = "2018-03-04 12:00:03";
  add("sidecar", "IMG_20190501.xmp");  // not a photo or video: never dated
  // Counted from the current time so that it lies three days ahead whenever the test runs.
  const std::int64_t future = dates::now_unix() + 3 * 86400;
  store({{"t/old.jpg", -86400}, {"t/future.jpg", future}, {"archive.zip", 1'520'164'804}});

  EXPECT_EQ(pass(), 11u);  // every photo and video but the three without any candidate

  EXPECT_EQ(cols("a.jpg"), R"(2019-05-01 10:00:00|exif_original|0.95|0|120|{"exif_original":"2019-05-01 10:00:00"})");
  // The QuickTime time is UTC: 08:00 plus 120 minutes gives 10:00 local. Without an offset, as in
  // utc.mov, it stays 08:00, is marked as UTC and gets 0.8 instead of 0.85.
  EXPECT_EQ(cols("clip.mov"), R"(2019-05-01 10:00:00|quicktime|0.85|0|120|{"quicktime_utc":"2019-05-01 08:00:00"})");
  EXPECT_EQ(cols("utc.mov"), R"(2019-05-01 08:00:00|quicktime|0.8|1|-|{"quicktime_utc":"2019-05-01 08:00:00"})");
  EXPECT_EQ(cols("scans/IMG_20190501_101500.jpg"),
            R"(2019-05-01 10:15:00|file_name|0.6|0|-|{"exif_digitized":"2020-02-02 02:02:02",)"
            R"("exif_original":"2001-01-01 00:00:00","file_name":"2019-05-01 10:15:00"})");
  // A negative timestamp is valid: -86400 is one day before 1970 began.
  EXPECT_EQ(cols("t/old.jpg"), R"(1969-12-31 00:00:00|takeout_json|0.75|1|0|{"takeout_utc":"1969-12-31 00:00:00"})");
  // A future date is never chosen but is still recorded raw, so this row counts among the 11
  // written although it has no best date.
  EXPECT_EQ(cols("t/future.jpg"),
            "-|-|-|-|-|{\"takeout_utc\":\"" + dates::format_date_time(*dates::from_unix(future)) + "\"}");
  // A folder naming only a month is dated to its first day, with 0.2 instead of the 0.3 for a full
  // date.
  EXPECT_EQ(cols("2019-07 Trip/month.jpg"), R"(2019-07-01 00:00:00|folder_name|0.2|0|-|{"folder":"2019-07-01 00:00:00"})");
  EXPECT_EQ(cols("2019-07-14 Wedding/day.jpg"),
            R"(2019-07-14 00:00:00|folder_name|0.3|0|-|{"folder":"2019-07-14 00:00:00"})");
  EXPECT_EQ(cols("2019-02-30 Party/impossible.jpg"), "-|-|-|-|-|-");
  EXPECT_EQ(cols("cloud/.IMG_20190501_101500.jpg.icloud"),
            R"(2019-05-01 10:15:00|file_name|0.6|0|-|{"file_name":"2019-05-01 10:15:00"})");
  EXPECT_EQ(cols("cloud/..icloud"), "-|-|-|-|-|-");
  EXPECT_EQ(cols("misc/nothing.jpg"), "-|-|-|-|-|-");
  EXPECT_EQ(cols("u/bad.jpg"), R"(2019-05-02 11:00:00|exif_digitized|0.85|0|-|)"
                               R"({"exif_digitized":"2019-05-02 11:00:00","exif_original":"2019:05:01 10:00:00"})");
  // A zip member is dated by its entry's names; every key in byte order.
  EXPECT_EQ(cols("archive.zip", "2018-03-04 Party/IMG_20180304_120000.jpg"),
            R"(2018-03-04 12:00:01|exif_original|0.95|0|-|{"exif_digitized":"2018-03-04 12:00:02",)"
            R"("exif_original":"2018-03-04 12:00:01","file_name":"2018-03-04 12:00:00","folder":"2018-03-04 00:00:00",)"
            R"("quicktime_utc":"2018-03-04 12:00:03","takeout_utc":"2018-03-04 12:00:04"})");
  EXPECT_EQ(cols("IMG_20190501.xmp"), "-|-|-|-|-|-");

  const auto before = changes();
  EXPECT_EQ(pass(), 0u);
  EXPECT_EQ(changes(), before) << "an unchanged job must not be written";
}

TEST_F(BestDatePass, ALinkGainedOrLostAndAStaleValueAreWrittenAgain) {
  add("photo", "a.jpg");
  add("photo", "b.jpg").exif_dto = "2019-05-01 10:00:00";
  store({{"a.jpg", 1'000'000'000}});
  EXPECT_EQ(pass(), 2u);
  EXPECT_EQ(cols("a.jpg"), R"(2001-09-09 01:46:40|takeout_json|0.75|1|0|{"takeout_utc":"2001-09-09 01:46:40"})");

  // The inputs of b.jpg are unchanged and only a result is altered, so the pass has to compare the
  // stored results with fresh ones to notice it.
  db.exec("UPDATE files SET date_confidence=0.5 WHERE rel_path='b.jpg'");
  db.exec("UPDATE files SET sidecar_id=NULL WHERE rel_path='a.jpg'");
  EXPECT_EQ(pass(), 2u);
  // Losing the only candidate clears every date column, the raw JSON included, rather than leaving
  // the old date behind.
  EXPECT_EQ(cols("a.jpg"), "-|-|-|-|-|-");
  EXPECT_EQ(cols("b.jpg"), R"(2019-05-01 10:00:00|exif_original|0.95|0|-|{"exif_original":"2019-05-01 10:00:00"})");

  // A link to a JSON row that no longer exists reads as no JSON.
  db.exec("UPDATE files SET sidecar_id=999 WHERE rel_path='a.jpg'");
  // Nothing is written because a.jpg was already cleared; the dangling id neither fails the pass
  // nor brings a date back.
  EXPECT_EQ(pass(), 0u);
}

TEST_F(BestDatePass, ADatabaseErrorKeepsNoDateOfTheRun) {
  add("photo", "a.jpg").exif_dto = "2019-05-01 10:00:00";
  add("photo", "b.jpg").exif_dto = "2019-05-02 10:00:00";
  store();
  // The trigger refuses b.jpg alone, so the update of a.jpg may succeed. ABORT undoes just the
  // failing statement, which leaves it to the pass to roll back the rest.
  db.exec("CREATE TRIGGER refuse BEFORE UPDATE OF best_date ON files WHEN NEW.rel_path='b.jpg'"
          " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto n = update_best_dates(db.conn, db.job);
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().text.find("refused"), std::string::npos);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM files WHERE best_date IS NOT NULL"), 0);
  // An open transaction left behind would make the next BEGIN on this connection fail.
  EXPECT_FALSE(db.conn.in_transaction());
}

}  // namespace
}  // namespace lu::scan
