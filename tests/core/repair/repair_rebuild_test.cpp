// The effective-dates rebuild over stored rows: per-file fixes, merged facts, decisions,
// clock proposals, which files get rows, the freeze once the build started, and the
// rollback of a failed rebuild.
#include "core/repair/repair_rebuild.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/repair/dates_rows.hpp"

namespace lu::repair {
namespace {

using test::DateRow;
using Opt = std::optional<std::string>;

// The stored values that the tests compare as a whole. Expected rows are written as brace lists,
// so the order of the fields is part of every table below, and an empty optional stands for SQL
// NULL.
struct Row {
  Opt date;
  // Minutes east of UTC: 345 is +5:45 and -240 is New York in summer.
  std::optional<std::int64_t> tz;
  Opt tz_source;
  std::string precision, fixes;
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this operator through the namespace of Row and prints both rows when a
// comparison fails, with NULL for the empty fields.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << r.date.value_or("NULL") << " tz=" << (r.tz ? std::to_string(*r.tz) : "NULL") << " "
            << r.tz_source.value_or("NULL") << " " << r.precision << " [" << r.fixes << "]";
}

// The source is created by its initializer from db, so db must stay declared first: members are
// initialized in the order of their declaration.
struct Fixture {
  test::JobDb db;
  std::int64_t source = db.add_source("/photos");

  std::int64_t add(const DateRow& r) { return test::add_date_row(db, source, r); }
  // The rows were changed by hand: raised as their writer would, the revision makes the
  // dates stale.
  void rebuild() {
    // An ASSERT in a helper returns from the helper only. After a failed rebuild the test goes on
    // and its later checks fail too, so read the first failure.
    ASSERT_TRUE(db::bump_job_revision(db.conn, db.job));
    ASSERT_TRUE(rebuild_effective_dates(db.conn, db.job)) << "rebuild";
  }
  // Answers nothing when the file has no row at all, which differs from a row whose date is NULL.
  // A test that reads a field through the arrow needs the row to exist.
  std::optional<Row> row(std::int64_t file) {
    auto st = db.conn.prepare("SELECT date, tz_offset_min, tz_source, precision, fixes FROM date_effective WHERE file_id=?1");
    st->bind(1, file);
    if (!st->step().value()) return std::nullopt;
    // The columns are read by position and must follow both the SELECT and the fields of Row.
    // Date, offset and offset source may be NULL; precision and fixes may not, and value() throws
    // if they are.
    Row r{st->text(0), st->int64(1), st->text(2), st->text(3).value(), st->text(4).value()};
    st->reset();
    return r;
  }
  // The query must take the file id as ?1 and yield one text. NULL comes back as an empty
  // optional, and since || with a NULL gives NULL, a joined query also proves that each of its
  // parts is set.
  Opt text(const std::string& sql, std::int64_t file) {
    auto st = db.conn.prepare(sql);
    st->bind(1, file);
    return st->query_text().value();
  }
  void exec(const std::string& sql) { ASSERT_TRUE(db.conn.exec(sql.c_str())) << sql; }
};

// The utc flag says that the date is a UTC reading, so the rebuild has to move it to local time:
// with the position of Berlin in July, 10:00 plus 120 minutes becomes 12:00. Without a position it
// stays 10:00 with offset 0.
DateRow utc_video(const char* rel, std::optional<double> lat, std::optional<double> lon) {
  DateRow r;
  r.rel = rel;
  r.kind = "video";
  r.best_date = r.qt_date = "2019-07-04 10:00:00";
  r.date_source = "quicktime";
  r.utc = 1;
  r.lat = lat;
  r.lon = lon;
  return r;
}

// Best date and embedded EXIF date get the same text, and no offset is set. A test that wants a
// zone adds a position or an offset itself.
DateRow exif_photo(const char* rel, const char* date) {
  DateRow r;
  r.rel = rel;
  r.best_date = r.exif_dto = date;
  r.date_source = "exif_original";
  return r;
}

// All cases go into one job and through one rebuild, so the table also shows that the files do not
// disturb each other. The rows are matched to their cases by index.
TEST(EffectiveDates, EachFileGetsItsDateZoneAndFixes) {
  Fixture f;
  struct Case {
    const char* what;
    DateRow in;
    Row want;
  };
  // The EXIF time is the moment of scanning. With 1987 in the path that year replaces it, and the
  // precision drops to year; with no date in the path the 2015 time stays and no fix is noted.
  auto scan = [](const char* rel) {
    DateRow r = exif_photo(rel, "2015-03-01 10:00:00");
    r.is_scan = true;
    r.make = "EPSON";
    r.model = "Perfection V600";
    return r;
  };
  // Unlike the UTC video, the date here is already local. The position gives only the offset, -240
  // in July and -300 in January, and 10:00 stays as it is.
  auto local = [](double lat, double lon, const char* date, const char* rel) {
    DateRow r = exif_photo(rel, date);
    r.lat = lat;
    r.lon = lon;
    return r;
  };
  // All of these have the position of Berlin, yet only the one with a time of day gets an offset.
  // A date known to the day or month has no moment to work out a zone for, and midnight from a
  // name counts as no time.
  auto named = [](const char* rel, const char* date, const char* source) {
    DateRow r;
    r.rel = rel;
    r.best_date = date;
    r.date_source = source;
    r.lat = 52.52;
    r.lon = 13.405;
    return r;
  };
  // Each of the next rows is a copy of the one before, so the scan also has the EXIF date. It
  // still gets takeout_date, unlike the plain photo with the same two dates, because the EXIF date
  // of a scan does not count as the photo's own.
  DateRow takeout = named("Takeout/t.jpg", "2018-05-01 08:00:00", "takeout_json");
  takeout.lat.reset();
  takeout.lon.reset();
  DateRow takeout_exif = takeout;
  takeout_exif.rel = "Takeout/t2.jpg";
  takeout_exif.exif_dto = "2018-05-01 10:00:00";
  DateRow takeout_scan = takeout_exif;
  takeout_scan.rel = "Takeout/t3.jpg";
  takeout_scan.is_scan = true;
  DateRow with_offset = exif_photo("o.jpg", "2019-07-04 10:00:00");
  with_offset.tz = 120;
  // The position says +120 and the file says -300. The stored offset wins, and with the utc flag
  // at 0 the date is not moved.
  DateRow qt_offset = utc_video("Videos/o.mov", 52.52, 13.405);
  qt_offset.utc = 0;
  qt_offset.tz = -300;
  // Without a date there is no offset either, even though the position is known. The position
  // itself is still stored, which the last check of the test reads.
  DateRow undated;
  undated.rel = "misc/u.jpg";
  undated.lat = 48.85;
  undated.lon = 2.35;

  const Case cases[] = {
      {"UTC QuickTime video with GPS in Berlin in July", utc_video("Videos/berlin.mov", 52.52, 13.405),
       {"2019-07-04 12:00:00", 120, "gps", "second", "tz_gps"}},
      {"the same video without GPS", utc_video("Videos/nowhere.mov", std::nullopt, std::nullopt),
       {"2019-07-04 10:00:00", 0, "utc", "second", "tz_utc"}},
      {"a UTC video in Kathmandu, +5:45", utc_video("Videos/kathmandu.mov", 27.7, 85.3), {"2019-07-04 15:45:00", 345, "gps", "second", "tz_gps"}},
      {"a scanner JPEG dated by its path", scan("Scans/scan 1987 beach.jpg"),
       {"1987-01-01 00:00:00", {}, {}, "year", "scan_date"}},
      {"a scan whose path has no date keeps the scanner's time", scan("Scans/scan beach.jpg"),
       {"2015-03-01 10:00:00", {}, {}, "second", ""}},
      {"a local EXIF date in New York in July", local(40.71, -74.0, "2019-07-04 10:00:00", "ny1.jpg"),
       {"2019-07-04 10:00:00", -240, "gps", "second", "tz_gps"}},
      {"a local EXIF date in New York in January", local(40.71, -74.0, "2019-01-04 10:00:00", "ny2.jpg"),
       {"2019-01-04 10:00:00", -300, "gps", "second", "tz_gps"}},
      {"a date from the name at midnight", named("IMG_20190704_000000.jpg", "2019-07-04 00:00:00", "file_name"),
       {"2019-07-04 00:00:00", {}, {}, "day", "filename_date"}},
      {"a date and time from the name", named("IMG_20190704_101500.jpg", "2019-07-04 10:15:00", "file_name"),
       {"2019-07-04 10:15:00", 120, "gps", "second", "filename_date,tz_gps"}},
      {"a folder date with a month", named("2003-02/x.jpg", "2003-02-01 00:00:00", "folder_name"),
       {"2003-02-01 00:00:00", {}, {}, "month", "foldername_date"}},
      {"a folder date with a day", named("2003-02-14/x.jpg", "2003-02-14 00:00:00", "folder_name"),
       {"2003-02-14 00:00:00", {}, {}, "day", "foldername_date"}},
      {"a Takeout date without an embedded one", takeout, {"2018-05-01 08:00:00", {}, {}, "second", "takeout_date"}},
      {"a Takeout date beside an EXIF date", takeout_exif, {"2018-05-01 08:00:00", {}, {}, "second", ""}},
      {"a Takeout date of a flagged scan", takeout_scan,
       {"2018-05-01 08:00:00", {}, {}, "second", "takeout_date,scan_date"}},
      {"an EXIF offset is kept", with_offset, {"2019-07-04 10:00:00", 120, "exif", "second", ""}},
      {"a QuickTime offset is kept", qt_offset, {"2019-07-04 10:00:00", -300, "quicktime", "second", ""}},
      {"an undated file", undated, {{}, {}, {}, "second", ""}},
  };
  std::vector<std::int64_t> ids;
  for (const auto& c : cases) ids.push_back(f.add(c.in));
  f.rebuild();
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(f.row(ids[i]), cases[i].want) << cases[i].what;
  // This relies on the undated file being the last row of the table; a case added after it would
  // change what is checked.
  EXPECT_EQ(f.text("SELECT gps_from FROM date_effective WHERE file_id=?1", ids.back()), "exif");
}

TEST(EffectiveDates, TakePlaceCaptionTitleAndDatesFromMergedCopies) {
  Fixture f;
  DateRow exif = exif_photo("a/IMG_1.jpg", "2010-06-01 09:00:00");
  DateRow takeout;
  takeout.rel = "b/IMG_1.jpg";
  takeout.best_date = "2010-06-01 07:00:00";
  takeout.date_source = "takeout_json";
  // A caption of blanks counts as none. The check is made on the scan, which is copied from this
  // row and gets no merged caption.
  takeout.sc_description = "  ";
  takeout.sc_title = "img_1.JPG";  // the file's own name is no title
  DateRow scan = takeout;
  scan.rel = "c/IMG_1.jpg";
  scan.is_scan = true;
  DateRow qt;
  qt.rel = "d/IMG_1.mov";
  qt.best_date = "2010-06-01 05:00:00";
  qt.date_source = "quicktime";
  // It has a date but no date source, so it has nothing to give when it is named as the source of
  // a merged date below.
  DateRow no_source;
  no_source.rel = "e/x.jpg";
  no_source.best_date = "2010-06-01 05:00:00";
  DateRow sidecar;
  sidecar.rel = "f/y.jpg";
  sidecar.sc_lat = 41.9;
  sidecar.sc_lon = 12.5;
  sidecar.sc_description = "Rome";
  sidecar.sc_title = "Colosseum";
  const auto e = f.add(exif), t = f.add(takeout), s = f.add(scan), q = f.add(qt), n = f.add(no_source),
             sc = f.add(sidecar);
  // The value column holds JSON text: an array of latitude, longitude and an optional altitude for
  // a place, a quoted string for a caption or title. For a date it is the word null, and the date
  // is taken from the source file's own row.
  auto plan = f.db.conn.prepare(
      "INSERT INTO merge_plan(job_id, keeper_file_id, field, value, source_file_id, source) VALUES (?1,?2,?3,?4,?5,'x')");
  auto merge = [&](std::int64_t keeper, const char* field, const char* value, std::int64_t from) {
    plan->bind_all(f.db.job, keeper, field, value, from).run().value();
  };
  merge(t, "date", "null", e);                 // EXIF beats the Takeout date
  merge(s, "date", "null", e);                 // not for a scan
  merge(e, "date", "null", q);                 // QuickTime does not beat EXIF
  merge(q, "date", "null", n);                 // a source without a date source gives nothing
  merge(q, "gps", "[45.4, 12.3, 10]", e);
  merge(t, "gps", "[45.4, 12.3]", e);
  merge(t, "gps", "[\"x\", 1]", e);            // the later, wrong row empties the slot
  merge(q, "caption", "\"Venice\"", e);
  merge(q, "title", "not json", e);
  merge(t, "title", "\"Gondola\"", e);
  f.rebuild();

  // The date moves from 07:00 to the 09:00 of the EXIF copy, and merged_date takes the place of
  // takeout_date rather than joining it.
  EXPECT_EQ(f.row(t), (Row{"2010-06-01 09:00:00", {}, {}, "second", "merged_date"}));
  EXPECT_EQ(f.row(s), (Row{"2010-06-01 07:00:00", {}, {}, "second", "takeout_date,scan_date"}));
  EXPECT_EQ(f.row(e)->fixes, "");
  EXPECT_EQ(f.row(q)->date, "2010-06-01 05:00:00");
  EXPECT_EQ(f.text("SELECT gps_from FROM date_effective WHERE file_id=?1", t), std::nullopt);
  EXPECT_EQ(f.text("SELECT gps_from || ' ' || gps_lat || ' ' || gps_alt FROM date_effective WHERE file_id=?1", q),
            "merged 45.4 10.0");
  EXPECT_EQ(f.text("SELECT caption FROM date_effective WHERE file_id=?1", q), "Venice");
  EXPECT_EQ(f.text("SELECT title FROM date_effective WHERE file_id=?1", q), std::nullopt);
  EXPECT_EQ(f.text("SELECT title FROM date_effective WHERE file_id=?1", t), "Gondola");
  EXPECT_EQ(f.text("SELECT title FROM date_effective WHERE file_id=?1", s), std::nullopt);
  EXPECT_EQ(f.text("SELECT caption FROM date_effective WHERE file_id=?1", s), std::nullopt);
  EXPECT_EQ(f.text("SELECT gps_from || ' ' || caption || ' ' || title FROM date_effective WHERE file_id=?1", sc),
            "takeout_json Rome Colosseum");
}

TEST(EffectiveDates, ApplyAcceptedOffsetsSuggestionsAndFolderDates) {
  Fixture f;
  DateRow camera = exif_photo("cam/a.jpg", "2019-07-04 10:00:00");
  camera.make = "Canon";
  camera.model = "EOS R5";
  // Same camera as the file above, but dated by its name and without an EXIF date. The accepted
  // clock offset covers this body too, so it shows that only the camera's own readings are moved.
  DateRow named = camera;
  named.rel = "cam/IMG_20190704_101500.jpg";
  named.best_date = "2019-07-04 10:15:00";
  named.date_source = "file_name";
  named.exif_dto.reset();
  const auto c = f.add(camera), n = f.add(named);
  DateRow undated;
  auto undated_at = [&](const char* rel) {
    undated.rel = rel;
    return f.add(undated);
  };
  const auto u1 = undated_at("u/1.jpg"), u2 = undated_at("u/2.jpg"), u3 = undated_at("u/3.jpg"), u4 = undated_at("u/4.jpg");
  // The key must be spelled as the rebuild builds it: make and model in lower case joined by a
  // bar, with the serial as a third part only when the file has one. The insert names no columns,
  // so the values follow the table's order.
  f.exec("INSERT INTO clock_offsets VALUES (" + std::to_string(f.db.job) +
         ", 'canon|eos r5', 'Canon', 'EOS R5', NULL, 3600, 6, 6, 'accepted', 0)");
  auto suggest = f.db.conn.prepare(
      "INSERT INTO date_suggestions(job_id, file_id, year, source, created_at, status, month) VALUES (?1,?2,?3,'game_guess',0,?4,?5)");
  // Without a month the suggestion gives 1 January at year precision; with month 7, in the next
  // row, it gives 1 July at month precision.
  suggest->bind_all(f.db.job, u1, 1994, "accepted", std::nullopt).run().value();
  suggest->bind_all(f.db.job, u2, 1994, "accepted", 7).run().value();
  // A pending suggestion must not date the file, so the third photo takes its date from the folder
  // suggestions below and never shows 1990.
  suggest->bind_all(f.db.job, u3, 1990, "pending", std::nullopt).run().value();
  for (int year : {2001, 2002}) {
    f.db.conn.prepare("INSERT INTO folder_date_suggestions(job_id, folder, year, status, created_at) VALUES (?1,?2,?3,'accepted',0)")
        ->bind_all(f.db.job, "_NoDate/" + std::to_string(year), year)
        .run()
        .value();
    // Read the id before the files are linked: each insert into folder_date_files may change what
    // last_insert_rowid answers.
    const auto sid = f.db.conn.last_insert_rowid();
    for (auto file : {u3, u4})
      f.db.conn.prepare("INSERT INTO folder_date_files VALUES (?1,?2)")->bind_all(sid, file).run().value();
  }
  f.rebuild();
  // 10:00 plus the accepted 3600 seconds.
  EXPECT_EQ(f.row(c), (Row{"2019-07-04 11:00:00", {}, {}, "second", "clock_offset"}));
  EXPECT_EQ(f.row(n), (Row{"2019-07-04 10:15:00", {}, {}, "second", "filename_date"})) << "names are never moved";
  EXPECT_EQ(f.text("SELECT body_key FROM date_effective WHERE file_id=?1", c), "canon|eos r5");
  EXPECT_EQ(f.row(u1), (Row{"1994-01-01 00:00:00", {}, {}, "year", "suggestion"}));
  EXPECT_EQ(f.row(u2), (Row{"1994-07-01 00:00:00", {}, {}, "month", "suggestion"}));
  EXPECT_EQ(f.row(u3), (Row{"2002-01-01 00:00:00", {}, {}, "year", "folder_date"})) << "the higher suggestion id wins";
  EXPECT_EQ(f.row(u4), (Row{"2002-01-01 00:00:00", {}, {}, "year", "folder_date"}));
}

// Eight camera shots and eight phone shots of the same folder, `diff` seconds apart.
void occasion(Fixture& f, int n, int diff) {
  for (int i = 0; i < n; ++i) {
    // A pair every 15 minutes from 08:00. With a difference of 10,840 seconds the first phone shot
    // is at 11:00:40, and all pairs are the same distance apart, which is what the detection has
    // to find.
    const auto t = *dates::to_unix(dates::DateTime{2019, 7, 4, 8, 0, 0}) + i * 900;
    DateRow cam = exif_photo(("Trip/C" + std::to_string(i) + ".jpg").c_str(), dates::format_date_time(*dates::from_unix(t)).c_str());
    cam.make = "Canon";
    cam.model = "EOS R5";
    cam.serial = "0123";
    f.add(cam);
    DateRow phone = exif_photo(("Trip/P" + std::to_string(i) + ".jpg").c_str(),
                               dates::format_date_time(*dates::from_unix(t + diff)).c_str());
    phone.make = "Apple";
    phone.model = "iPhone 12";
    f.add(phone);
  }
}

TEST(ClockOffsets, AreProposedRefreshedAndPruned) {
  {
    Fixture f;
    occasion(f, 8, 3 * 3600 + 40);
    f.rebuild();
    auto st = f.db.conn.prepare(
        "SELECT body_key, make, model, serial, offset_seconds, support, files, status FROM clock_offsets WHERE job_id=?1");
    st->bind(1, f.db.job);
    ASSERT_TRUE(st->step().value());
    EXPECT_EQ(st->text(0), "canon|eos r5|0123");
    EXPECT_EQ(st->text(1), "Canon");
    EXPECT_EQ(st->text(3), "0123");
    // The shots are 10,840 seconds apart, but the proposal is 10,800: the odd 40 seconds are not
    // taken for part of the clock error.
    EXPECT_EQ(st->int64(4), 10800);
    EXPECT_EQ(st->int64(5), 8);
    EXPECT_EQ(st->int64(6), 8);
    EXPECT_EQ(st->text(7), "proposed");
    // There is one proposal for the two bodies: the camera is to be moved, and the phone gets no
    // row.
    EXPECT_FALSE(st->step().value());

    // A rejected body keeps its status and offset; its counts follow the photos.
    f.exec("UPDATE clock_offsets SET status='rejected', offset_seconds=7200");
    // Same make, model and serial in another folder and year: it raises the file count from 8 to 9
    // without adding a pair.
    DateRow extra = exif_photo("Elsewhere/x.jpg", "2001-01-01 00:00:00");
    extra.make = "Canon";
    extra.model = "EOS R5";
    extra.serial = "0123";
    f.add(extra);
    f.rebuild();
    EXPECT_EQ(f.db.scalar("SELECT offset_seconds FROM clock_offsets"), 7200);
    EXPECT_EQ(f.db.scalar("SELECT files FROM clock_offsets"), 9);
    EXPECT_EQ(f.db.scalar("SELECT count(*) FROM clock_offsets WHERE status='rejected'"), 1);
    // An accepted offset is applied and survives a rebuild that no longer detects it.
    f.exec("UPDATE clock_offsets SET status='accepted'");
    // With the phone shots out of the ledger the camera has nothing to be compared with. The
    // decided row must stay and still be applied to all nine camera files.
    f.exec("DELETE FROM ledger WHERE file_id IN (SELECT id FROM files WHERE make='Apple')");
    f.rebuild();
    EXPECT_EQ(f.db.scalar("SELECT count(*) FROM clock_offsets WHERE status='accepted' AND offset_seconds=7200"), 1);
    EXPECT_EQ(f.db.scalar("SELECT count(*) FROM date_effective WHERE fixes='clock_offset'"), 9);
  }
  {
    Fixture f;
    occasion(f, 4, 3 * 3600 + 40);
    f.rebuild();
    EXPECT_EQ(f.db.scalar("SELECT count(*) FROM clock_offsets"), 0) << "four pairs give no proposal";
    // This body's four pairs are too few for a proposal, so nothing backs the row. Being only
    // proposed, it goes, where an accepted one would stay.
    f.exec("INSERT INTO clock_offsets VALUES (" + std::to_string(f.db.job) +
           ", 'canon|eos r5|0123', 'Canon', 'EOS R5', '0123', 60, 5, 5, 'proposed', 0)");
    f.rebuild();
    EXPECT_EQ(f.db.scalar("SELECT count(*) FROM clock_offsets"), 0) << "a stale proposal is deleted";
  }
}

TEST(EffectiveDates, RowsOnlyForKeptPhotosAndVideosWithAContentKey) {
  Fixture f;
  DateRow kept;
  const auto a = f.add(kept);
  DateRow no_key;
  no_key.rel = "b.jpg";
  no_key.content_key = false;
  DateRow other;
  other.rel = "c.xyz";
  other.kind = "other";
  DateRow dropped;
  dropped.rel = "d.jpg";
  dropped.outcome = "duplicate";
  f.add(no_key);
  f.add(other);
  f.add(dropped);
  kept.rel = "e.jpg";
  // This photo is kept and has a content key like the first; only the apply_set_aside row below
  // takes it out of the dates.
  const auto aside = f.add(kept);
  f.db.conn.prepare("INSERT INTO apply_set_aside(file_id, job_id, primary_file_id) VALUES (?1,?2,?3)")
      ->bind_all(aside, f.db.job, a)
      .run()
      .value();
  f.rebuild();
  EXPECT_EQ(f.db.scalar("SELECT group_concat(file_id) FROM date_effective"), a);

  // A job without kept photos loses its old rows.
  f.exec("UPDATE ledger SET outcome='duplicate'");
  f.rebuild();
  EXPECT_EQ(f.db.scalar("SELECT count(*) FROM date_effective"), 0);
}

TEST(EffectiveDates, FreezeOnceTheBuildStarted) {
  Fixture f;
  DateRow undated;
  const auto u = f.add(undated);
  // The row is written while the job is still open, so the checks below can tell an untouched row
  // from a missing one.
  f.rebuild();
  f.exec("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) VALUES (" +
         std::to_string(f.db.job) + ", '/lib', 'running', 'copy', 0, 0)");
  f.exec("UPDATE jobs SET build_started=1 WHERE id=" + std::to_string(f.db.job));
  f.exec("INSERT INTO date_suggestions(job_id, file_id, year, source, created_at, status) VALUES (" +
         std::to_string(f.db.job) + ", " + std::to_string(u) + ", 1990, 'game_guess', 0, 'accepted')");
  // No photo has this body. Before the build started, a rebuild would delete such a proposal, so
  // finding it afterwards shows that the step was skipped. The helper also asserts that the frozen
  // rebuild answers success.
  f.exec("INSERT INTO clock_offsets VALUES (" + std::to_string(f.db.job) + ", 'x|y', 'x', 'y', NULL, 60, 5, 5, 'proposed', 0)");
  f.rebuild();
  EXPECT_EQ(f.row(u)->date, std::nullopt);
  EXPECT_EQ(f.db.scalar("SELECT count(*) FROM clock_offsets"), 1) << "the clock step does not run either";
}

TEST(EffectiveDates, AFailedRebuildLeavesEverythingAsItWas) {
  Fixture f;
  occasion(f, 8, 3 * 3600 + 40);
  f.rebuild();
  // Both changes leave marks that a rebuild would wipe out: the support would go back to 8 and the
  // missing rows would return. If they are still there after the failure, the whole work was
  // rolled back.
  f.exec("UPDATE clock_offsets SET support=99");
  f.exec("DELETE FROM date_effective WHERE file_id % 2 = 0");
  const auto rows = f.db.scalar("SELECT count(*) FROM date_effective");
  // A TEMP trigger belongs to this connection, so the failing rebuild has to run on it. The
  // condition on the id lets rows with lower ids go in, so there can be finished writes to undo.
  f.exec("CREATE TEMP TRIGGER fail_insert BEFORE INSERT ON date_effective WHEN NEW.file_id > 10 "
         "BEGIN SELECT RAISE(ABORT, 'no room for dates'); END");
  ASSERT_TRUE(db::bump_job_revision(f.db.conn, f.db.job));  // the rows changed by hand
  auto st = rebuild_effective_dates(f.db.conn, f.db.job);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text.find("no room for dates"), std::string::npos);
  EXPECT_FALSE(f.db.conn.in_transaction());
  EXPECT_EQ(f.db.scalar("SELECT count(*) FROM date_effective"), rows);
  EXPECT_EQ(f.db.scalar("SELECT support FROM clock_offsets"), 99);
  EXPECT_FALSE(effective_dates_current(f.db.conn, f.db.job).value()) << "a failed rebuild marks nothing current";
}

// Another connection commits (a person's decisions saved from the page) all through the
// rebuilds, as when the build starts while decisions are being saved. The rebuild reads
// and then writes in one transaction; begun deferred, a commit in between made its first
// write fail at once with "database is locked". Each of 100 rebuilds must succeed.
TEST(EffectiveDates, ARebuildWhileAnotherConnectionCommitsNeverFailsLocked) {
  Fixture f;
  for (int i = 0; i < 40; ++i) f.add(exif_photo(("p" + std::to_string(i) + ".jpg").c_str(), "2019:07:04 10:00:00"));
  // Shared by the two threads, hence atomic: the writer reads stop and raises commits, and the
  // test does the reverse.
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    db::Connection other = f.db.reopen();
    // The first run inserts the row and each later one raises its value, so the writer always has
    // a real change to commit.
    auto st = other.prepare("INSERT INTO settings(job_id, key, value) VALUES (?1, 'race', '0')"
                            " ON CONFLICT(job_id, key) DO UPDATE SET value=value+1");
    while (!stop.load()) {
      if (st) (void)st->bind_all(f.db.job).run();
      ++commits;  // counted whatever the answer, so the rounds below never wait forever
    }
  });
  // Failures are counted, not asserted, inside the loop. An ASSERT would return while the writer
  // is still running, and destroying a thread that was not joined ends the whole program.
  int failed = 0;
  std::string first_error;
  for (int round = 0; round < 100; ++round) {
    // Wait for the writer to commit again, so each rebuild sees a changed database and
    // rebuilds in full.
    for (int seen = commits.load(); commits.load() == seen;) std::this_thread::yield();
    auto st = rebuild_effective_dates(f.db.conn, f.db.job);
    // The count goes up only on a failure, and the text is kept only while the count was still 0,
    // so the message shown at the end is that of the first failure.
    if (!st && failed++ == 0) first_error = st.error().text;
  }
  // The flag must be set before the join, or the writer would loop on and the join would never
  // return.
  stop = true;
  writer.join();
  EXPECT_EQ(failed, 0) << first_error;
  EXPECT_EQ(f.db.scalar("SELECT count(*) FROM date_effective"), 40);
}

}  // namespace
}  // namespace lu::repair
