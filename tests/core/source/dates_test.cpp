/*
 * Pins down how dates are read from offsets, timestamps, stored text, metadata text, file names
 * and folder paths, and how titles are cleaned. Tests mostly run a table of input and expected
 * result through one function and print the input on failure. fmt_opt turns optional dates into
 * text so that one comparison covers both a value and no value, while event, collection and ymd
 * build the expected folder labels. The tests share no state and can run in any order. A few read
 * the system clock, so their limits move with the current date.
 */
#include "core/source/dates.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lu::dates {
namespace {

using namespace std::string_literals;

// An empty date stays empty instead of becoming some text, so a table can expect std::nullopt for
// a refusal, and a failed comparison prints readable dates.
std::optional<std::string> fmt_opt(const std::optional<DateTime>& dt) {
  if (!dt) return std::nullopt;
  return format_date_time(*dt);
}

// The result is in signed minutes, and the sign covers hours and minutes together: "-0530" is -(5
// * 60 + 30) = -330, not -300 + 30. Minutes may still follow the highest hour, so "-14:59" gives
// -(840 + 59) = -899.
TEST(Dates, ParseOffsetAcceptedForms) {
  struct Case { std::string in; std::int32_t minutes; };
  // The s suffix matters where a text holds a NUL. A plain literal converts to std::string up to
  // the first NUL, so "Z\0" would become "Z" and the trailing-NUL rule would go untested.
  const Case cases[] = {
      {"Z", 0},
      {"+00:00", 0},
      {"+02:00", 120},
      {"-0530", -330},
      {"+09", 540},
      {"+14:00", 840},
      {"-14:59", -899},
      {"+05:45", 345},
      {"+5:30", 330},      // one-digit hours before a colon
      {"+05:", 300},       // empty minutes mean 0
      {"+053", 303},       // no colon: two characters of hours, the rest minutes
      {"  +01:00\0\0"s, 60},  // leading blanks, trailing NULs
      {"\t-03:00 ", -180},
      {"\xE2\x80\x83+01:00", 60},  // em space is Unicode white space
      {"Z\0"s, 0},
  };
  for (const auto& c : cases) {
    auto got = parse_offset(c.in);
    // ASSERT leaves the test here when there is no value, because reading *got from an empty
    // optional is undefined behaviour. Cases after the failing one then do not run.
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.minutes) << c.in;
  }
}

// The inner-sign cases guard against a number parser that takes a sign itself. Without a colon
// "+05-30" splits into "05" and "-30", and both halves would pass as integers.
TEST(Dates, ParseOffsetRejectedForms) {
  // NULs are accepted at the end but not before other text. Without the s suffix "+01:00 \0x"
  // would shrink to "+01:00 ", which is a valid form, and the test would fail.
  const std::string cases[] = {
      "",
      "   ",
      "z",          // only an upper-case Z means UTC
      "UTC",
      "02:00",      // no sign
      "+15:00",     // hours above 14
      "+05:60",     // minutes above 59
      "+5",         // one character after the sign and no colon
      "+",
      "+:30",       // empty hours
      "+ab:00",
      "+01:00:00",  // the minutes text "00:00" is not a number
      "+-05:00",    // a sign inside the hours or minutes is no offset
      "-05:-30",
      "++05:00",
      "--05:00",
      "+05:+3",
      "+05:+30",
      "-+0530",
      "++0530",
      "+05-30",
      "+\xD9\xA0\xD9\xA5:00",  // Arabic-Indic digits are not read as numbers
      "+99999999999:00",       // does not fit 32 bits
      "+01:00 \0x"s,
      "\0+01:00"s,  // a leading NUL is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(parse_offset(c), std::nullopt) << c;
}

// Passing a fixed now lets the limit be tested to the second: now + 86400 is still plausible and
// now + 86401 is not.
TEST(Dates, PlausibleUpToOneDayAhead) {
  const std::int64_t now = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
  // The optional is read unchecked, which holds because from_unix is empty just for days outside
  // the calendar and these timestamps lie within about a day of now.
  auto at = [&](std::int64_t ts) { return *from_unix(ts); };
  EXPECT_TRUE(is_plausible_at(at(now), 1800, now));
  EXPECT_TRUE(is_plausible_at(at(now + 23 * 3600), 1800, now));
  EXPECT_TRUE(is_plausible_at(at(now + 24 * 3600), 1800, now));
  EXPECT_FALSE(is_plausible_at(at(now + 24 * 3600 + 1), 1800, now));
  EXPECT_FALSE(is_plausible_at(at(now + 25 * 3600), 1800, now));
  // The minimum year is inclusive.
  EXPECT_TRUE(is_plausible_at(DateTime{1800, 1, 1, 0, 0, 0}, 1800, now));
  EXPECT_FALSE(is_plausible_at(DateTime{1799, 12, 31, 23, 59, 59}, 1800, now));
  EXPECT_TRUE(is_plausible_at(DateTime{1991, 1, 1, 0, 0, 0}, 1991, now));
  // The minimum year is the caller's choice. The same 1990 date would pass with a minimum of 1800.
  EXPECT_FALSE(is_plausible_at(DateTime{1990, 12, 31, 0, 0, 0}, 1991, now));
  EXPECT_FALSE(is_plausible_at(DateTime{-5, 1, 1, 0, 0, 0}, 1800, now));
}

// is_plausible reads the clock itself, slightly later than now was taken here. Testing at 23 and
// 25 hours leaves an hour of slack on both sides, whereas a check at exactly 24 hours plus a
// second could change its answer as the clock ticks.
TEST(Dates, PlausibleAgainstTheSystemClock) {
  const std::int64_t now = now_unix();
  EXPECT_TRUE(is_plausible(*from_unix(now + 23 * 3600), 1800));
  EXPECT_FALSE(is_plausible(*from_unix(now + 25 * 3600), 1800));
  EXPECT_TRUE(is_plausible(DateTime{1800, 1, 1, 0, 0, 0}, 1800));
  // A lower bound keeps this true as years pass, but the machine running the test needs a clock
  // set to 2024 or later.
  EXPECT_GE(current_year(), 2024);
}

// Splitting a timestamp into days and seconds must round down. For -1 that gives day -1 and second
// 86399, which is 23:59:59 on 1969-12-31. Division that truncates toward zero would give day 0 and
// second -1.
TEST(Dates, UnixConversionFloorsNegativeTimestamps) {
  struct Case { std::int64_t ts; std::string text; };
  // Years 0 to 9999 are written with four digits and no sign; outside that range a sign is added.
  // Year 0 exists, so the second before 0000-01-01 falls in year -0001.
  const Case cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-1, "1969-12-31 23:59:59"},
      {-86400, "1969-12-31 00:00:00"},
      {-86401, "1969-12-30 23:59:59"},
      {951782400, "2000-02-29 00:00:00"},  // leap day of a year divisible by 400
      {1556704800, "2019-05-01 10:00:00"},
      {-2208988800, "1900-01-01 00:00:00"},
      {253402300799, "9999-12-31 23:59:59"},
      {253402300800, "+10000-01-01 00:00:00"},
      {-62167219200, "0000-01-01 00:00:00"},
      {-62167219201, "-0001-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    auto dt = from_unix(c.ts);
    ASSERT_TRUE(dt) << c.ts;
    EXPECT_EQ(format_date_time(*dt), c.text) << c.ts;
    // The way back must restore the exact timestamp, including for negative values and for years
    // that need a sign.
    EXPECT_EQ(to_unix(*dt), c.ts) << c.ts;
  }
  // Days outside the calendar give nothing, without overflow at the extremes.
  EXPECT_EQ(from_unix(INT64_MIN), std::nullopt);
  EXPECT_EQ(from_unix(INT64_MAX), std::nullopt);
  // 2^50 seconds is about 13 billion days, more than 32 bits can hold. A day count narrowed before
  // the range check would be judged as a different number.
  EXPECT_EQ(from_unix(std::int64_t{1} << 50), std::nullopt);
}

// Century years are leap years when divisible by 400, so 2000 has a 29 February and 1900 has none.
TEST(Dates, CalendarValidity) {
  EXPECT_TRUE(is_valid_date(2020, 2, 29));
  EXPECT_TRUE(is_valid_date(2000, 2, 29));
  EXPECT_FALSE(is_valid_date(1900, 2, 29));
  EXPECT_FALSE(is_valid_date(2019, 2, 29));
  EXPECT_FALSE(is_valid_date(2019, 4, 31));
  EXPECT_FALSE(is_valid_date(2019, 13, 1));
  EXPECT_FALSE(is_valid_date(2019, 0, 1));
  EXPECT_FALSE(is_valid_date(2019, 1, 0));
  // 257 is 1 modulo 256, so the range has to be checked before the month is narrowed to a byte.
  EXPECT_FALSE(is_valid_date(2019, 257, 1));  // must not wrap to January
  EXPECT_FALSE(is_valid_date(40000, 1, 1));
  // Hour 24 and second 60 are refused, so neither an end-of-day midnight nor a leap second can be
  // represented.
  EXPECT_EQ(make_date_time(2019, 1, 1, 24, 0, 0), std::nullopt);
  EXPECT_EQ(make_date_time(2019, 1, 1, 23, 60, 0), std::nullopt);
  EXPECT_EQ(make_date_time(2019, 1, 1, 23, 59, 60), std::nullopt);
  // 23:30 plus 120 minutes is 25:30, which carries through day, month and year. The next case
  // borrows the other way and lands on 28 February because 2019 is not a leap year.
  EXPECT_EQ(fmt_opt(add_minutes(DateTime{2019, 12, 31, 23, 30, 0}, 120)), "2020-01-01 01:30:00");
  EXPECT_EQ(fmt_opt(add_minutes(DateTime{2019, 3, 1, 0, 30, 0}, -60)), "2019-02-28 23:30:00");
}

// The stored form is read strictly as the reverse of format_date_time, so what was written comes
// back unchanged, signed years included.
TEST(Dates, StoredTextRoundTrip) {
  EXPECT_EQ(fmt_opt(parse_stored_date_time("2019-07-04 18:22:05")), "2019-07-04 18:22:05");
  EXPECT_EQ(fmt_opt(parse_stored_date_time("2020-02-29 00:00:00")), "2020-02-29 00:00:00");
  EXPECT_EQ(fmt_opt(parse_stored_date_time("-0001-12-31 23:59:59")), "-0001-12-31 23:59:59");
  EXPECT_EQ(fmt_opt(parse_stored_date_time("+10000-01-01 00:00:00")), "+10000-01-01 00:00:00");
  // Several of these, such as "2019-7-04 18:22:05x", have the same 19 characters as a valid text,
  // so a length check is not enough; separators and digits must be checked by position.
  const std::string bad[] = {
      "", "2019-07-04", "2019-07-04T18:22:05", "2019:07:04 18:22:05", "2019-07-04 18:22:05 ",
      " 2019-07-04 18:22:05", "2019-02-29 00:00:00", "2019-07-04 24:00:00", "19-07-04 18:22:05",
      "2019-7-04 18:22:05x", "2019-07-04 18:22:0x", "garbage text here!!",
  };
  for (const auto& b : bad) EXPECT_EQ(parse_stored_date_time(b), std::nullopt) << b;
}

// Unlike the stored form, this one tolerates leading blanks and ignores what follows the seconds.
// An offset there is not applied: 18:22:05+02:00 stays 18:22:05, and parse_offset handles offsets
// separately. Years before 1800 and dates in the future are refused.
TEST(Dates, ParseDateTime) {
  struct Case { std::string in; std::optional<std::string> out; };
  // The literal "\xFF" "2019" is split on purpose: a hex escape takes in every hex digit after it,
  // so joined text would be read as one oversized escape.
  const Case cases[] = {
      {"2019:07:04 18:22:05", "2019-07-04 18:22:05"},
      {"2019-07-04T18:22:05.123", "2019-07-04 18:22:05"},
      {"  2019:07:04 18:22:05+02:00", "2019-07-04 18:22:05"},
      {"2020:02:29 00:00:00", "2020-02-29 00:00:00"},
      {"1800:01:01 00:00:00", "1800-01-01 00:00:00"},
      {"0000:00:00 00:00:00", std::nullopt},
      {"1799:12:31 23:59:59", std::nullopt},
      {"2019:02:29 10:00:00", std::nullopt},
      {"2019:07:04 24:00:00", std::nullopt},
      {"2019:07:04 18:60:00", std::nullopt},
      {"2019:07:04 18:22:60", std::nullopt},
      {"2019/07/04 18:22:05", std::nullopt},
      {"9999:01:01 00:00:00", std::nullopt},  // in the future
      {"\xD9\xA2\xD9\xA0\xD9\xA1\xD9\xA9:07:04 18:22:05", std::nullopt},  // Arabic-Indic year
      {"2019:07:04 18:22:05\xFF\xFE", "2019-07-04 18:22:05"},
      {"\xFF" "2019:07:04 18:22:05", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_opt(parse_date_time(c.in)), c.out) << c.in;
}

// Letter case does not matter. Some makers' names are enough alone, but makers that also sell
// cameras need a further word such as "scan" or a scanner model, as the camera list shows.
TEST(Dates, ScannerNames) {
  const std::string scanners[] = {
      "EPSON",        "Canon CanoScan 9000F", "CANON LiDE scanner", "HP Scanjet G4050",
      "hp scan",      "Plustek OpticFilm 8200i", "FUJITSU",      "ScanSnap iX500",
      "Perfection V600", "Nikon SUPER COOLSCAN 5000 ED", "Nikon Scan", "Reflecta",
      "Pacific Image", "Minolta DiMAGE Scan Elite", "KODAK Professional Scanner",
      "Wolverine Data", "Canon MP Navigator scan",
  };
  for (const auto& s : scanners) EXPECT_TRUE(is_scanner_name(s)) << s;
  const std::string cameras[] = {"Canon", "Canon EOS 5D", "NIKON D750", "Apple", "iPhone 12",
                                 "KODAK EasyShare", "", "\xFF\xFE"};
  for (const auto& s : cameras) EXPECT_FALSE(is_scanner_name(s)) << s;
}


}  // namespace

// GoogleTest finds this by argument-dependent lookup, which does not look inside an unnamed
// namespace. That is why the unnamed namespace is closed before it and opened again after it;
// moved inside, failures would print raw bytes instead.
void PrintTo(const FolderLabel& l, std::ostream* os) {
  *os << "{collection=" << l.collection.value_or("-") << " name=" << l.event_name.value_or("-");
  if (l.date) {
    *os << " date=" << l.date->year << "-" << l.date->month;
    if (l.date->day) *os << "-" << *l.date->day;
  }
  *os << "}";
}

namespace {

// event(std::nullopt) with no date is the wholly empty label, which the tables use to say that the
// path told nothing.
FolderLabel event(std::optional<std::string> name, std::optional<FolderDate> date = std::nullopt) {
  return FolderLabel{std::nullopt, std::move(name), date};
}
FolderLabel collection(std::string name) { return FolderLabel{std::move(name), std::nullopt, std::nullopt}; }
// Leaving out the day means the folder gave just year and month. That is a different value from
// day 1, and the comparison keeps them apart.
FolderDate ymd(std::int32_t y, std::uint32_t m, std::optional<std::uint32_t> d = std::nullopt) {
  return FolderDate{y, m, d};
}

// Name and date are looked for separately, from the innermost folder outwards. In "Summer/2018-01
// A/2019-02/a.jpg" the date comes from "2019-02", which has no title, and the name from "A" one
// level up.
TEST(Dates, FolderLabelEvents) {
  struct Case { std::string path; FolderLabel want; };
  // A date prefix with an impossible month or day gives no date but is still cut from the title,
  // so "2019-13 Party" becomes "Party".
  const Case cases[] = {
      {"2019-07-14 Wedding/IMG_1.jpg", event("Wedding", ymd(2019, 7, 14))},
      {"2019-07-14 Wedding\\IMG_1.jpg", event("Wedding", ymd(2019, 7, 14))},
      {"Wedding/2019-07-14/IMG_1.jpg", event("Wedding", ymd(2019, 7, 14))},
      {"2019/Summer trip/a.jpg", event("Summer trip")},
      {"2019-07 Trip/Day 1/a.jpg", event("Day 1", ymd(2019, 7))},
      {"2019-07 Trip/2019/a.jpg", event("Trip", ymd(2019, 7))},
      {"Photos/DCIM/100APPLE/IMG_1.jpg", event(std::nullopt)},
      {"2019-13 Party/a.jpg", event("Party")},
      {"2019-00-10 Party/a.jpg", event("Party")},
      {"2019-07-32 Party/a.jpg", event("Party")},
      {"2019-02-30 Party/a.jpg", event("Party", ymd(2019, 2, 30))},  // no month-length check
      {"Trip/100MSDCF/a.jpg", event("Trip")},
      {"Trip/iPhone 12/a.jpg", event("Trip")},
      {"Trip/Canon EOS 5D/a.jpg", event("Canon EOS 5D")},
      {"Trip/IMG_2019/a.jpg", event("IMG 2019")},
      {"_Screenshots/a.jpg", event(std::nullopt)},
      {"a.jpg", event(std::nullopt)},
      {"", event(std::nullopt)},
      {"2019-07-14/a.jpg", event(std::nullopt, ymd(2019, 7, 14))},
      {"20190714_Birthday party/a.jpg", event("Birthday party", ymd(2019, 7, 14))},
      {"1999_12_31 New Year/a.jpg", event("New Year", ymd(1999, 12, 31))},
      {"2019.07.14 (Paris)/a.jpg", event("(Paris)", ymd(2019, 7, 14))},
      {"2019-07-14x/a.jpg", event(std::nullopt, ymd(2019, 7))},  // "-14x" is the title rest
      {"2019-07-14Party/a.jpg", event(std::nullopt, ymd(2019, 7))},  // "14party" is camera-like
      {"2018-01 A/2019-02 B/a.jpg", event("B", ymd(2019, 2))},    // the innermost wins
      {"Summer/2018-01 A/2019-02/a.jpg", event("A", ymd(2019, 2))},
      {"19\xD9\xA0\xD9\xA5-07 Trip/a.jpg", event("Trip")},  // non-ASCII digits give no date
      // Generic folders, by list, by leading "_" and by pattern.
      {"Wedding/New Folder/Camera/_misc/a.jpg", event("Wedding")},
      {"Wedding/Yeni Klasör/a.jpg", event("Wedding")},
      {"Wedding/Google Photos/Takeout/a.jpg", event("Wedding")},
      {"Wedding/Photos from 2019/a.jpg", event("Wedding")},
      {"Wedding/Takeout-20190714T101010Z-001-002/a.jpg", event("Wedding")},
      {"Wedding/Mom's Photos/a.jpg", event("Wedding")},
      {"Wedding/Mom\u2019s Photos/a.jpg", event("Wedding")},
      {"Wedding/Untitled 3/a.jpg", event("Wedding")},
      {"Wedding/Amazon Photos Downloads/a.jpg", event("Wedding")},
      {"Wedding/Google Fotoğraflar/a.jpg", event("Wedding")},
      {"Wedding/Arşiv/a.jpg", event("Wedding")},
      {"Untitled folder/a.jpg", event("Untitled folder")},
      {"Binoculars/a.jpg", event("Binoculars")},
      // Names in other scripts.
      {"2019-07-14 Düğün/a.jpg", event("Düğün", ymd(2019, 7, 14))},
      {"Été 2019/a.jpg", event("Été 2019")},
      {"夏休み/a.jpg", event("夏休み")},
      {"2012_05_Свадьба/a.jpg", event("Свадьба", ymd(2012, 5))},
      {"Party: 2019?/a.jpg", event("Party 2019")},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_label(c.path), c.want) << c.path;
}

// A collection folder replaces the whole label: in "2019-07-14 Wedding/_Edited" both the event
// name and its date are dropped. A "0000_" folder whose title comes out empty falls back to
// "Misc".
TEST(Dates, FolderLabelCollections) {
  struct Case { std::string path; FolderLabel want; };
  const Case cases[] = {
      {"0000_Scans/2019/a.jpg", collection("Scans")},
      {"0000_/a.jpg", collection("Misc")},
      {"0000_.../a.jpg", collection("Misc")},
      {"0000_my_old-scans/a.jpg", collection("my old scans")},
      {"x/_Print/a.jpg", collection("Print")},
      {"x/_PRINT/y/a.jpg", collection("Print")},
      {"_screenshot/a.jpg", collection("Screenshot")},
      {"_Edited/a.jpg", collection("Edited")},
      {"_Print/0000_Family/a.jpg", collection("Family")},  // numbered collections come first
      {"2019-07-14 Wedding/_Edited/a.jpg", collection("Edited")},
      {"0000_Scans", event(std::nullopt)},  // the last component is the file name
      {"x0000_Scans/a.jpg", event("x0000 Scans")},
      {"__Print/a.jpg", event(std::nullopt)},  // not exactly "_print": generic by its "_"
  };
  for (const auto& c : cases) EXPECT_EQ(folder_label(c.path), c.want) << c.path;
}

// The order of steps shows in the results. Dots and spaces are trimmed before forbidden characters
// are dropped, so in "Party ?" the space is still shielded by the "?" when trimming happens and
// stays behind.
TEST(Dates, TidyTitle) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"Summer_Trip--2019", "Summer Trip 2019"},
      {"..hidden. ", "hidden"},
      {"Party : 2019", "Party  2019"},   // a dropped character can leave two spaces
      {"Party ?", "Party "},             // and a space at an end
      {"\tTitle", " Title"},             // only "." and " " are trimmed first
      {"a \xE3\x80\x80\n b", "a b"},     // Unicode white space runs become one space
      {"a<b>c:d\"e/f\\g|h?i*j", "abcdefghij"},
      {"", ""},
      {"...", ""},
      {"___", ""},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"İstanbul 2019", "İstanbul 2019"},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy_title(c.in), c.out) << c.in;

  const std::string hundred(100, 'x');
  EXPECT_EQ(tidy_title(hundred), std::string(80, 'x'));
  // The cap counts characters taken, not bytes and not dropped characters.
  std::string accents;
  // "é" takes two bytes in UTF-8, so the right result is 80 letters in 160 bytes. A cap on bytes
  // would stop after 40 letters.
  for (int i = 0; i < 100; ++i) accents += "é";
  std::string eighty_accents;
  for (int i = 0; i < 80; ++i) eighty_accents += "é";
  EXPECT_EQ(tidy_title(accents), eighty_accents);
  // The five dropped stars must not use up the cap; if they did, 75 letters would remain instead
  // of 80.
  EXPECT_EQ(tidy_title(std::string(5, '*') + std::string(85, 'a')), std::string(80, 'a'));
}

TEST(Dates, CapitalizeFirst) {
  EXPECT_EQ(capitalize_first("print"), "Print");
  EXPECT_EQ(capitalize_first("élan vital"), "Élan vital");
  // Upper-casing can lengthen the text: one "ß" becomes two letters, so the first character cannot
  // simply be overwritten in place.
  EXPECT_EQ(capitalize_first("ßx"), "SSx");
  EXPECT_EQ(capitalize_first("ǆemal"), "Ǆemal");
  EXPECT_EQ(capitalize_first("1st"), "1st");
  EXPECT_EQ(capitalize_first(""), "");
}

// A bad date refuses the name, while a missing or impossible time just falls back to midnight.
// Years start at 1900 here, not at 1800 as in parse_date_time.
TEST(Dates, DateFromFileName) {
  // The latest accepted year is the current one, so both limits are computed from the clock; fixed
  // years would make these cases fail later.
  const std::string next_year = std::to_string(current_year() + 1);
  const std::string this_year = std::to_string(current_year());
  struct Case { std::string name; std::optional<std::string> want; };
  const Case cases[] = {
      {"IMG_20190714_153012.jpg", "2019-07-14 15:30:12"},
      {"20190714.jpg", "2019-07-14 00:00:00"},
      {"Screenshot 2019-07-14 at 10.20.30.png", "2019-07-14 00:00:00"},
      {"2019-07-14 25.61.00.png", "2019-07-14 00:00:00"},  // impossible time, date kept
      {"IMG_20190230.jpg", std::nullopt},
      {"IMG_" + next_year + "0101.jpg", std::nullopt},
      {"IMG_" + this_year + "0101.jpg", this_year + "-01-01 00:00:00"},
      {"Screenshotted_20190714.png", std::nullopt},  // 13-letter prefix
      {"Screenshot_20190714.png", "2019-07-14 00:00:00"},
      {"PXL_20210101_101010123.jpg", "2021-01-01 00:00:00"},  // digits run on: no time
      {"VID-20190714-WA0001.mp4", "2019-07-14 00:00:00"},
      {"2019-07-14T15-30-12.jpg", "2019-07-14 15:30:12"},
      {"2019-07-14 15h30m12.jpg", "2019-07-14 15:30:12"},
      {"2019.07.14.15.30.12.jpg", "2019-07-14 15:30:12"},
      {"photos/2019/IMG_20190714_153012.jpg", "2019-07-14 15:30:12"},
      {"dir\\IMG_20190714.jpg", "2019-07-14 00:00:00"},
      {"20200229.jpg", "2020-02-29 00:00:00"},
      {"19000101.jpg", "1900-01-01 00:00:00"},
      {"18991231.jpg", std::nullopt},
      {"20190714", "2019-07-14 00:00:00"},
      {"20190714.tar.gz", "2019-07-14 00:00:00"},
      {".20190714", std::nullopt},  // its own stem, and it starts with "."
      {"..", std::nullopt},
      {"", std::nullopt},
      {"IMG_201907141.jpg", std::nullopt},
      {"img_20190714.jpg", "2019-07-14 00:00:00"},
      {"IMG_20190714\xFF.jpg", std::nullopt},  // stem is not UTF-8
      {"IMG_20190714.jp\xFF", "2019-07-14 00:00:00"},
      {"20\xD9\xA1\xD9\xA9" "0714.jpg", std::nullopt},  // year with Arabic-Indic digits
      {"20190714_\xD9\xA1\xD9\xA5" "3012.jpg", "2019-07-14 00:00:00"},
      {"Фото_20190714.jpg", std::nullopt},  // the prefix letters are ASCII only
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_opt(date_from_file_name(c.name)), c.want) << c.name;
}


// Two invalid bytes give two replacement characters, so damage stays visible in the title instead
// of being silently removed.
TEST(Dates, HostileNamesGiveAnswersNotFaults) {
  // Invalid bytes in folder names become U+FFFD in titles; nothing is cut mid-character.
  EXPECT_EQ(folder_label("\xFF\xFE Trip/a.jpg"), event("\xEF\xBF\xBD\xEF\xBF\xBD Trip"));
  // A lone lead byte still yields one character, so the title is not empty and the "Misc" fallback
  // does not apply.
  EXPECT_EQ(folder_label("0000_\xC3/a.jpg"), collection("\xEF\xBF\xBD"));
  // Long and deep inputs: linear work, sane answers.
  std::string deep;
  // The 5000 camera folders are generic and lie outside the dated one. The 100000 dashes collapse
  // and vanish from the end of the title, leaving "Party".
  for (int i = 0; i < 5000; ++i) deep += "DCIM/";
  deep += "2019-07-14 Party/" + std::string(100000, '-') + "/a.jpg";
  EXPECT_EQ(folder_label(deep), event("Party", ymd(2019, 7, 14)));
  EXPECT_EQ(tidy_title(std::string(200000, ' ') + "x" + std::string(200000, '.')), "x");
  // A run of digits longer than a date is refused as a whole, not searched for eight digits that
  // might fit.
  EXPECT_EQ(date_from_file_name(std::string(200000, '2') + ".jpg"), std::nullopt);
  // Once the trailing NULs are stripped nothing is left, which counts as no offset rather than as
  // zero.
  EXPECT_EQ(parse_offset(std::string(100000, '\0')), std::nullopt);
  EXPECT_EQ(parse_date_time(std::string(100000, ' ')), std::nullopt);
}

}  // namespace
}  // namespace lu::dates
