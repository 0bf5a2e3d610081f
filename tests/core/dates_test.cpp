/*
 * Checks the date helpers with tables of input and expected result: offsets, plausibility, Unix
 * time, calendar rules, two text parsers and scanner names. Most date results are turned back into
 * text before they are compared, so the formatter is exercised along with the function under test.
 * Refused input is expected to give an empty optional, not an error. Plausibility is tested mainly
 * against a fixed "now", with a short separate check on the system clock.
 */
#include "core/dates.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lu::dates {
namespace {

using namespace std::string_literals;

// Keeps "no value" distinct from any text, so one EXPECT_EQ covers both accepted and refused input
// and a failure prints a readable date.
std::optional<std::string> fmt_opt(const std::optional<DateTime>& dt) {
  if (!dt) return std::nullopt;
  return format_date_time(*dt);
}

TEST(Dates, ParseOffsetAcceptedForms) {
  // The input is a std::string so that the rows with the s suffix keep their embedded NULs; a
  // plain C string would end at the first one. The sign applies to hours and minutes together:
  // "-0530" is -(5 * 60 + 30) = -330.
  struct Case { std::string in; std::int32_t minutes; };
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
    // Stops before the dereference below, which would be undefined on an empty optional.
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.minutes) << c.in;
  }
}

TEST(Dates, ParseOffsetRejectedForms) {
  // The limits apply to each part, not to the total: "-14:59" is accepted in the test above, while
  // "+15:00", one minute further from zero, is refused for its hours.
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
      "+-05:00",    // a second sign contradicts the first
      "-05:-30",
      "+\xD9\xA0\xD9\xA5:00",  // Arabic-Indic digits are not read as numbers
      "+99999999999:00",       // does not fit 32 bits
      "+01:00 \0x"s,
      "\0+01:00"s,  // a leading NUL is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(parse_offset(c), std::nullopt) << c;
}

TEST(Dates, PlausibleUpToOneDayAhead) {
  const std::int64_t now = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
  // Dereferences without a check, so it may only be used with timestamps that from_unix can
  // represent.
  auto at = [&](std::int64_t ts) { return *from_unix(ts); };
  EXPECT_TRUE(is_plausible_at(at(now), 1800, now));
  EXPECT_TRUE(is_plausible_at(at(now + 23 * 3600), 1800, now));
  // The upper limit is inclusive: exactly 86,400 seconds ahead still passes and one second more
  // does not.
  EXPECT_TRUE(is_plausible_at(at(now + 24 * 3600), 1800, now));
  EXPECT_FALSE(is_plausible_at(at(now + 24 * 3600 + 1), 1800, now));
  EXPECT_FALSE(is_plausible_at(at(now + 25 * 3600), 1800, now));
  // The minimum year is inclusive.
  EXPECT_TRUE(is_plausible_at(DateTime{1800, 1, 1, 0, 0, 0}, 1800, now));
  EXPECT_FALSE(is_plausible_at(DateTime{1799, 12, 31, 23, 59, 59}, 1800, now));
  // The lowest year is the caller's argument and not a constant: 1990 fails here although it would
  // pass with 1800.
  EXPECT_TRUE(is_plausible_at(DateTime{1991, 1, 1, 0, 0, 0}, 1991, now));
  EXPECT_FALSE(is_plausible_at(DateTime{1990, 12, 31, 0, 0, 0}, 1991, now));
  EXPECT_FALSE(is_plausible_at(DateTime{-5, 1, 1, 0, 0, 0}, 1800, now));
}

TEST(Dates, PlausibleAgainstTheSystemClock) {
  const std::int64_t now = now_unix();
  // 23 and 25 hours stay an hour away from the one-day limit, so the time passing between the two
  // clock readings cannot change the result.
  EXPECT_TRUE(is_plausible(*from_unix(now + 23 * 3600), 1800));
  EXPECT_FALSE(is_plausible(*from_unix(now + 25 * 3600), 1800));
  EXPECT_TRUE(is_plausible(DateTime{1800, 1, 1, 0, 0, 0}, 1800));
  EXPECT_GE(current_year(), 2024);
}

TEST(Dates, UnixConversionFloorsNegativeTimestamps) {
  struct Case { std::int64_t ts; std::string text; };
  // Negative values have to round down to the day: -1 is day -1 at second 86,399, or 23:59:59 on
  // 31 December 1969. Rounding toward zero would give day 0 with a negative time. Years outside
  // 0000 to 9999 are written with a sign.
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
    // Converts back as well, so an error in one direction cannot hide behind matching text.
    EXPECT_EQ(to_unix(*dt), c.ts) << c.ts;
  }
  // Days outside the calendar give nothing, without overflow at the extremes.
  EXPECT_EQ(from_unix(INT64_MIN), std::nullopt);
  EXPECT_EQ(from_unix(INT64_MAX), std::nullopt);
  // 2^50 seconds is roughly 35 million years: it fits easily in 64 bits, so the refusal comes from
  // the range of the calendar and not of the integer.
  EXPECT_EQ(from_unix(std::int64_t{1} << 50), std::nullopt);
}

TEST(Dates, CalendarValidity) {
  EXPECT_TRUE(is_valid_date(2020, 2, 29));
  EXPECT_TRUE(is_valid_date(2000, 2, 29));
  EXPECT_FALSE(is_valid_date(1900, 2, 29));
  EXPECT_FALSE(is_valid_date(2019, 2, 29));
  EXPECT_FALSE(is_valid_date(2019, 4, 31));
  EXPECT_FALSE(is_valid_date(2019, 13, 1));
  EXPECT_FALSE(is_valid_date(2019, 0, 1));
  EXPECT_FALSE(is_valid_date(2019, 1, 0));
  // 257 is 256 + 1, so cutting it to eight bits before the range check would leave 1.
  EXPECT_FALSE(is_valid_date(2019, 257, 1));  // must not wrap to January
  EXPECT_FALSE(is_valid_date(40000, 1, 1));
  EXPECT_EQ(make_date_time(2019, 1, 1, 24, 0, 0), std::nullopt);
  EXPECT_EQ(make_date_time(2019, 1, 1, 23, 60, 0), std::nullopt);
  // Second 60 is refused, so a leap second cannot be represented.
  EXPECT_EQ(make_date_time(2019, 1, 1, 23, 59, 60), std::nullopt);
  // 23:30 plus 120 minutes is 25:30, which carries into the day, the month and the year at once.
  // The next check borrows the other way, into a February of 28 days.
  EXPECT_EQ(fmt_opt(add_minutes(DateTime{2019, 12, 31, 23, 30, 0}, 120)), "2020-01-01 01:30:00");
  EXPECT_EQ(fmt_opt(add_minutes(DateTime{2019, 3, 1, 0, 30, 0}, -60)), "2019-02-28 23:30:00");
}

TEST(Dates, StoredTextRoundTrip) {
  EXPECT_EQ(fmt_opt(parse_stored_date_time("2019-07-04 18:22:05")), "2019-07-04 18:22:05");
  EXPECT_EQ(fmt_opt(parse_stored_date_time("2020-02-29 00:00:00")), "2020-02-29 00:00:00");
  // Signed years are accepted in the form format_date_time writes them, so a stored value outside
  // four digits can be read back.
  EXPECT_EQ(fmt_opt(parse_stored_date_time("-0001-12-31 23:59:59")), "-0001-12-31 23:59:59");
  EXPECT_EQ(fmt_opt(parse_stored_date_time("+10000-01-01 00:00:00")), "+10000-01-01 00:00:00");
  // Stored text is matched exactly, with no trimming and no other separators. Several rows, such
  // as "2019-7-04 18:22:05x", have the right length of 19 characters, so checking the length alone
  // would not refuse them.
  const std::string bad[] = {
      "", "2019-07-04", "2019-07-04T18:22:05", "2019:07:04 18:22:05", "2019-07-04 18:22:05 ",
      " 2019-07-04 18:22:05", "2019-02-29 00:00:00", "2019-07-04 24:00:00", "19-07-04 18:22:05",
      "2019-7-04 18:22:05x", "2019-07-04 18:22:0x", "garbage text here!!",
  };
  for (const auto& b : bad) EXPECT_EQ(parse_stored_date_time(b), std::nullopt) << b;
}

TEST(Dates, ParseDateTime) {
  // This parser is looser than the one for stored text: it takes colons or hyphens in the date, a
  // "T", leading blanks and trailing text. It is stricter on range, refusing years before 1800 and
  // future dates. A trailing offset is dropped, not applied, so 18:22:05+02:00 stays 18:22:05.
  struct Case { std::string in; std::optional<std::string> out; };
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

TEST(Dates, ScannerNames) {
  // Case does not matter, and some names such as "EPSON" are enough alone. Makers that also sell
  // cameras need a further word: "Canon" and "KODAK EasyShare" in the list below are not scanners,
  // while "KODAK Professional Scanner" is.
  const std::string scanners[] = {
      "EPSON",        "Canon CanoScan 9000F", "CANON LiDE scanner", "HP Scanjet G4050",
      "hp scan",      "Plustek OpticFilm 8200i", "FUJITSU",      "ScanSnap iX500",
      "Perfection V600", "Nikon SUPER COOLSCAN 5000 ED", "Nikon Scan", "Reflecta",
      "Pacific Image", "Minolta DiMAGE Scan Elite", "KODAK Professional Scanner",
      "Wolverine Data", "Canon MP Navigator scan",
  };
  for (const auto& s : scanners) EXPECT_TRUE(is_scanner_name(s)) << s;
  // The last two rows check that an empty name and bytes that are not UTF-8 simply give false.
  const std::string cameras[] = {"Canon", "Canon EOS 5D", "NIKON D750", "Apple", "iPhone 12",
                                 "KODAK EasyShare", "", "\xFF\xFE"};
  for (const auto& s : cameras) EXPECT_FALSE(is_scanner_name(s)) << s;
}

}  // namespace
}  // namespace lu::dates
