/*
 * Checks how one date is chosen for a file from several candidates, and how stored row values
 * become those candidates. The choice tests fill DateCandidates by hand and pass them to
 * choose_best_date_at with a fixed "now", so the upper limit on plausible dates does not move with
 * the clock. The row tests start one step earlier: read_row_dates turns a StoredDates into
 * candidates plus a JSON record of the dates it found, and the candidates then go through the same
 * choice. The last test covers the name and folder helpers by themselves.
 */
#include "core/scan/dates_best.hpp"

#include <gtest/gtest.h>

namespace lu::dates {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of BestDate. Inside the unnamed namespace below it would not be found, and a failed comparison
// would show raw bytes instead of the fields.
void PrintTo(const BestDate& b, std::ostream* os) {
  *os << "{" << format_date_time(b.date_time) << " " << date_source_text(b.source) << " "
      << b.confidence << " utc=" << b.is_utc << " offset="
      << (b.offset_min ? std::to_string(*b.offset_min) : std::string("none")) << "}";
}

namespace {

constexpr std::int64_t kNow = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

// The result is dereferenced unchecked, so pass only literals that parse_stored_date_time accepts.
DateTime dt(std::string_view text) { return *parse_stored_date_time(text); }

// Starts with every candidate present and takes away the winner step by step, so each case shows
// which source comes next and with what confidence.
TEST(BestDate, ChoiceTable) {
  // The values differ enough to tell the winner: digitized is five seconds after original, and
  // file name and folder lie on later days. Takeout gives the same clock time as the EXIF
  // original, so there the source and the UTC flag make the difference.
  DateCandidates all;
  all.exif_original = dt("2019-05-01 10:00:00");
  all.exif_digitized = dt("2019-05-01 10:00:05");
  all.exif_tz_min = 120;
  all.quicktime = dt("2019-05-01 08:00:00");
  all.qt_tz_min = -300;
  all.takeout_ts = 1556704800;  // 2019-05-01 10:00:00 UTC
  all.file_name = dt("2019-05-02 11:12:13");
  all.folder = dt("2019-05-03 00:00:00");

  struct Case { const char* what; DateCandidates c; std::optional<BestDate> want; };
  std::vector<Case> cases;
  // Copies `all`, then runs the given changes on the copy from left to right. `all` itself stays
  // complete, so the cases do not affect each other and can be reordered.
  auto without = [&](auto&&... drop) { DateCandidates c = all; (drop(c), ...); return c; };
  auto no_exif_o = [](DateCandidates& c) { c.exif_original.reset(); };
  auto no_exif_d = [](DateCandidates& c) { c.exif_digitized.reset(); };
  auto no_exif_tz = [](DateCandidates& c) { c.exif_tz_min.reset(); };
  auto no_qt = [](DateCandidates& c) { c.quicktime.reset(); };
  auto no_qt_tz = [](DateCandidates& c) { c.qt_tz_min.reset(); };
  auto no_takeout = [](DateCandidates& c) { c.takeout_ts.reset(); };
  auto no_file = [](DateCandidates& c) { c.file_name.reset(); };
  auto no_folder = [](DateCandidates& c) { c.folder.reset(); };
  // This one and no_day set a flag instead of removing a candidate, so the dates stay present and
  // only their treatment changes.
  auto scan = [](DateCandidates& c) { c.is_scan = true; };
  auto no_day = [](DateCandidates& c) { c.folder_without_day = true; };

  // The EXIF offset is reported but not applied: 10:00:00 with offset 120 stays 10:00:00, because
  // the EXIF time is already local.
  cases.push_back({"exif original", all,
                   BestDate{dt("2019-05-01 10:00:00"), DateSource::exif_original, 0.95, false, 120}});
  cases.push_back({"exif original without offset", without(no_exif_tz),
                   BestDate{dt("2019-05-01 10:00:00"), DateSource::exif_original, 0.95, false, std::nullopt}});
  cases.push_back({"exif digitized", without(no_exif_o),
                   BestDate{dt("2019-05-01 10:00:05"), DateSource::exif_digitized, 0.85, false, 120}});
  // QuickTime time is UTC, so here the offset is applied: 08:00:00 minus 300 minutes gives
  // 03:00:00, which is then marked as local, not UTC.
  cases.push_back({"quicktime shifted to local time", without(no_exif_o, no_exif_d),
                   BestDate{dt("2019-05-01 03:00:00"), DateSource::quicktime, 0.85, false, -300}});
  // With no offset to shift by, the time stays 08:00:00 and is marked UTC, and the confidence
  // falls from 0.85 to 0.8.
  cases.push_back({"quicktime in UTC", without(no_exif_o, no_exif_d, no_qt_tz),
                   BestDate{dt("2019-05-01 08:00:00"), DateSource::quicktime, 0.8, true, std::nullopt}});
  // The EXIF and QuickTime offsets, 120 and -300, are still set here. The expected offset of 0
  // shows that Takeout does not borrow the offset of another source.
  cases.push_back({"takeout", without(no_exif_o, no_exif_d, no_qt),
                   BestDate{dt("2019-05-01 10:00:00"), DateSource::takeout_json, 0.75, true, 0}});
  // The leftover offsets must not attach to a date read from a name either, hence no offset at
  // all.
  cases.push_back({"file name", without(no_exif_o, no_exif_d, no_qt, no_takeout),
                   BestDate{dt("2019-05-02 11:12:13"), DateSource::file_name, 0.6, false, std::nullopt}});
  cases.push_back({"folder with day", without(no_exif_o, no_exif_d, no_qt, no_takeout, no_file),
                   BestDate{dt("2019-05-03 00:00:00"), DateSource::folder_name, 0.3, false, std::nullopt}});
  cases.push_back({"folder without day", without(no_exif_o, no_exif_d, no_qt, no_takeout, no_file, no_day),
                   BestDate{dt("2019-05-03 00:00:00"), DateSource::folder_name, 0.2, false, std::nullopt}});
  // Only the two offsets remain, and an offset without a date yields no result.
  cases.push_back({"nothing", without(no_exif_o, no_exif_d, no_qt, no_takeout, no_file, no_folder),
                   std::nullopt});
  // A scan skips every camera date and falls through to Takeout, then names.
  cases.push_back({"scan with takeout", without(scan),
                   BestDate{dt("2019-05-01 10:00:00"), DateSource::takeout_json, 0.75, true, 0}});
  cases.push_back({"scan with a dated name", without(scan, no_takeout),
                   BestDate{dt("2019-05-02 11:12:13"), DateSource::file_name, 0.6, false, std::nullopt}});
  // The EXIF and QuickTime dates are all still set. A scan gets no date rather than the day it was
  // digitized.
  cases.push_back({"scan with camera dates only", without(scan, no_takeout, no_file, no_folder),
                   std::nullopt});

  for (const auto& c : cases) EXPECT_EQ(choose_best_date_at(c.c, kNow), c.want) << c.what;
}

// Both limits are inclusive, and each is tested with the last accepted second and the first
// refused one. The two extreme integers check that the conversion to a calendar date gives up
// cleanly instead of overflowing.
TEST(BestDate, TakeoutTimestamps) {
  struct Case { std::int64_t ts; std::optional<std::string> want; };
  // Negative times must round down to the earlier day: -1 is the last second of 1969-12-31, while
  // division that truncates toward zero would put it on 1970-01-01.
  const Case cases[] = {
      {-86400, "1969-12-31 00:00:00"},
      {-1, "1969-12-31 23:59:59"},
      {0, "1970-01-01 00:00:00"},
      {-5364662400, "1800-01-01 00:00:00"},      // the minimum year is allowed
      {-5364662401, std::nullopt},               // 1799-12-31 23:59:59
      {kNow + 86400, "2023-11-15 22:13:20"},     // one day ahead is still plausible
      {kNow + 86401, std::nullopt},
      {INT64_MIN, std::nullopt},                 // outside the calendar
      {INT64_MAX, std::nullopt},
  };
  for (const auto& c : cases) {
    DateCandidates cand;
    cand.takeout_ts = c.ts;
    auto got = choose_best_date_at(cand, kNow);
    // A refused timestamp leaves nothing to inspect, so the loop moves on before the dereferences
    // below.
    if (!c.want) {
      EXPECT_EQ(got, std::nullopt) << c.ts;
      continue;
    }
    ASSERT_TRUE(got) << c.ts;
    EXPECT_EQ(format_date_time(got->date_time), *c.want) << c.ts;
    EXPECT_EQ(got->source, DateSource::takeout_json);
    EXPECT_EQ(got->offset_min, 0);
    EXPECT_TRUE(got->is_utc);
  }
  // An implausible Takeout date falls through to the next candidate.
  DateCandidates cand;
  // Ten days ahead is past the limit of one day, so the file name has to win although it ranks
  // lower.
  cand.takeout_ts = kNow + 10 * 86400;
  cand.file_name = dt("2019-01-01 00:00:00");
  EXPECT_EQ(choose_best_date_at(cand, kNow)->source, DateSource::file_name);
}

// Each source must survive the trip to text and back.
TEST(BestDate, SourceTexts) {
  for (auto s : {DateSource::exif_original, DateSource::exif_digitized, DateSource::quicktime,
                 DateSource::takeout_json, DateSource::file_name, DateSource::folder_name}) {
    EXPECT_EQ(parse_date_source(date_source_text(s)), s);
  }
  // The round trip would still pass if both directions changed together, so one stored text is
  // pinned literally.
  EXPECT_EQ(date_source_text(DateSource::takeout_json), "takeout_json");
  EXPECT_EQ(parse_date_source("exif"), std::nullopt);
}

// Takes each row through both steps. The record lists what was found, even dates that are refused
// or skipped later, so its content and the chosen date are checked separately.
TEST(BestDate, RowDatesAndRawRecord) {
  struct Case {
    const char* what;
    StoredDates row;
    // Empty when the row holds no date at all: the expected record is then absent, not an empty
    // JSON object.
    std::optional<std::string> raw;
    std::optional<std::string> best;
    std::optional<DateSource> source;
    // Not compared when `best` is empty; those rows just carry 0.
    double confidence;
  };
  // Records are compared as text, so key order counts: the keys stand alphabetically, with
  // exif_digitized before exif_original. Offsets do not appear, as the first row shows with its
  // 120. In the zip entry row, 2001-01-01 from the zip's own path turns up neither in the record
  // nor in the choice.
  const Case cases[] = {
      {"exif with offset", {.rel_path = "a/IMG_1.jpg", .exif_dto = "2019-05-01 10:00:00", .exif_tz_min = 120},
       R"({"exif_original":"2019-05-01 10:00:00"})", "2019-05-01 10:00:00", DateSource::exif_original, 0.95},
      {"scan keeps its camera dates in the record",
       {.rel_path = "IMG_20180101_120000.jpg", .exif_dto = "2020-01-01 00:00:00",
        .exif_digitized = "2020-01-01 00:00:01", .is_scan = true},
       R"({"exif_digitized":"2020-01-01 00:00:01","exif_original":"2020-01-01 00:00:00","file_name":"2018-01-01 12:00:00"})",
       "2018-01-01 12:00:00", DateSource::file_name, 0.6},
      {"takeout before 1970", {.rel_path = "Takeout/Google Photos/x/a.jpg", .photo_taken_ts = -86400},
       R"({"takeout_utc":"1969-12-31 00:00:00"})", "1969-12-31 00:00:00", DateSource::takeout_json, 0.75},
      {"future takeout is listed but not chosen",
       {.rel_path = "a.jpg", .photo_taken_ts = 4102444800},  // 2100-01-01
       R"({"takeout_utc":"2100-01-01 00:00:00"})", std::nullopt, std::nullopt, 0},
      {"folder month only", {.rel_path = "2019-07 Trip/a.jpg"},
       R"({"folder":"2019-07-01 00:00:00"})", "2019-07-01 00:00:00", DateSource::folder_name, 0.2},
      {"folder full date", {.rel_path = "2019-07-14 Trip/a.jpg"},
       R"({"folder":"2019-07-14 00:00:00"})", "2019-07-14 00:00:00", DateSource::folder_name, 0.3},
      {"impossible folder date", {.rel_path = "2019-02-30 Trip/a.jpg"}, std::nullopt, std::nullopt,
       std::nullopt, 0},
      {"zip entry wins over the zip's path",
       {.rel_path = "2001-01-01 Zip/takeout.zip", .zip_entry = "Takeout/2019-07-14 Trip/IMG_20190715.jpg"},
       R"({"file_name":"2019-07-15 00:00:00","folder":"2019-07-14 00:00:00"})", "2019-07-15 00:00:00",
       DateSource::file_name, 0.6},
      {"icloud placeholder", {.rel_path = "x/.IMG_20190501_101500.jpg.icloud"},
       R"({"file_name":"2019-05-01 10:15:00"})", "2019-05-01 10:15:00", DateSource::file_name, 0.6},
      {"unreadable exif text stays in the record",
       {.rel_path = "a.jpg", .exif_dto = "2019:05:01 10:00:00", .qt_date = "2019-05-01 08:00:00"},
       R"({"exif_original":"2019:05:01 10:00:00","quicktime_utc":"2019-05-01 08:00:00"})",
       "2019-05-01 08:00:00", DateSource::quicktime, 0.8},
      {"stored text is escaped", {.rel_path = "a.jpg", .exif_dto = "bad \"text\"\\\n"},
       R"({"exif_original":"bad \"text\"\\\n"})", std::nullopt, std::nullopt, 0},
      {"nothing", {.rel_path = "a.jpg"}, std::nullopt, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    RowDates row = read_row_dates(c.row);
    // Checked before the branch on `best`, so that rows without a chosen date still have their
    // record tested.
    EXPECT_EQ(row.raw_dates, c.raw) << c.what;
    auto best = choose_best_date_at(row.candidates, kNow);
    if (!c.best) {
      EXPECT_EQ(best, std::nullopt) << c.what;
      continue;
    }
    ASSERT_TRUE(best) << c.what;
    EXPECT_EQ(format_date_time(best->date_time), *c.best) << c.what;
    // A case that names a best date must name its source too, since this dereferences it.
    EXPECT_EQ(best->source, *c.source) << c.what;
    EXPECT_EQ(best->confidence, c.confidence) << c.what;
  }
}

// A placeholder is recognised by both its leading dot and its .icloud ending, and both are then
// removed along with the directory.
TEST(BestDate, DateNames) {
  EXPECT_EQ(date_name_of("x/.IMG_1.JPG.icloud"), "IMG_1.JPG");
  // A backslash separates directories as well. Nine bytes is the shortest placeholder: one dot,
  // one byte of name and the seven of ".icloud".
  EXPECT_EQ(date_name_of("x\\.a.icloud"), "a");  // 9 bytes
  EXPECT_EQ(date_name_of("..icloud"), "..icloud");  // 8 bytes: read as it is
  // Without the leading dot the ending is part of the name and stays.
  EXPECT_EQ(date_name_of("x/IMG_1.JPG.icloud"), "IMG_1.JPG.icloud");
  EXPECT_EQ(date_name_of("IMG_1.JPG"), "IMG_1.JPG");
  // A day the month does not have gives no date; it is not moved into March.
  EXPECT_EQ(folder_date_time(FolderDate{2019, 2, 30}), std::nullopt);
  // A missing day becomes the first of the month.
  EXPECT_EQ(folder_date_time(FolderDate{2019, 2, std::nullopt}), dt("2019-02-01 00:00:00"));
  EXPECT_EQ(folder_date_time(FolderDate{2020, 2, 29}), dt("2020-02-29 00:00:00"));
}

}  // namespace
}  // namespace lu::dates
