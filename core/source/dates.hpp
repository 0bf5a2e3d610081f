// Dates, labels and titles read from names: folder labels (collections, event names,
// folder dates), tidy titles, dates in file names, time-zone offsets, plausibility of
// dates, the scanner recogniser, and the calendar helpers the scan's date passes share.
// Pure functions apart from reading the system clock: no file, database or lock is
// touched. Digits are read as numbers only when they are ASCII.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lu::dates {

// A calendar date-time without a time zone, whole seconds. Values made by this module
// are real calendar dates with hour < 24, minute < 60, second < 60. Ordering is
// chronological for such values.
struct DateTime {
  std::int32_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  auto operator<=>(const DateTime&) const = default;
};

// The date a folder name gives: month 1 to 12, day 1 to 31 when present (not checked
// against the month's length).
struct FolderDate {
  std::int32_t year = 0;
  std::uint32_t month = 1;
  std::optional<std::uint32_t> day;
  bool operator==(const FolderDate&) const = default;
};

// What the folders of a path say. Either a collection (then `event_name` and `date` are
// absent) or an event, whose name and date may each be absent.
struct FolderLabel {
  std::optional<std::string> collection;
  std::optional<std::string> event_name;
  std::optional<FolderDate> date;
  bool is_collection() const { return collection.has_value(); }
  bool operator==(const FolderLabel&) const = default;
};

// ---- calendar helpers ----

// True when year/month/day is a real calendar date within years -32767 to 32767.
bool is_valid_date(std::int32_t year, std::uint32_t month, std::uint32_t day);
// A validated date-time (real date, hour < 24, minute < 60, second < 60), else none.
std::optional<DateTime> make_date_time(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                       std::uint32_t hour = 0, std::uint32_t minute = 0,
                                       std::uint32_t second = 0);
// Seconds since 1970-01-01 00:00:00 of a date-time read as UTC; none for a value that is
// not a real date-time.
std::optional<std::int64_t> to_unix(const DateTime& dt);
// The UTC date-time of a timestamp: days = floor(ts / 86400), the second of the day
// always 0 to 86399 (so -1 is 1969-12-31 23:59:59). None when the day lies outside the
// calendar's range (years -32767 to 32767).
std::optional<DateTime> from_unix(std::int64_t ts);
// The date-time `minutes` later (earlier when negative); none outside the calendar.
std::optional<DateTime> add_minutes(const DateTime& dt, std::int64_t minutes);
// "YYYY-MM-DD HH:MM:SS". Years outside 0..9999 carry a sign ("-0044", "+12000").
std::string format_date_time(const DateTime& dt);
// Reads the stored form "YYYY-MM-DD HH:MM:SS" (as format_date_time writes it) exactly:
// ASCII digits, a real date and time, nothing before or after. Else none.
std::optional<DateTime> parse_stored_date_time(std::string_view text);

// ---- clock and plausibility ----

// Year of the system clock in UTC; 1970 when the clock cannot be read.
std::int32_t current_year();
// Seconds since 1970 of the system clock (UTC); 0 when the clock cannot be read.
std::int64_t now_unix();
// False when the year is below `min_year`; otherwise true exactly when the date-time,
// compared as it is (no zone), is not later than now (UTC) plus 24 hours. Callers use
// 1800 for EXIF dates and Takeout timestamps, 1991 for QuickTime dates.
bool is_plausible(const DateTime& dt, std::int32_t min_year);
// The same against a given "now" (seconds since 1970, UTC); for callers holding one clock
// reading across many files, and for tests.
bool is_plausible_at(const DateTime& dt, std::int32_t min_year, std::int64_t now);

// ---- texts ----

// Minutes east of UTC from an offset text: "Z", "+HH:MM", "+HH:M", "+H:MM", "-HHMM",
// "+HH" (surrounding white space and trailing NUL characters ignored). Hours at most 14,
// minutes at most 59; anything else (a lower-case "z", "+15:00", "+05:60", a sign inside
// the numbers) gives none.
std::optional<std::int32_t> parse_offset(std::string_view text);
// A date-time from texts such as "2019:07:04 18:22:05" or "2019-07-04T18:22:05.123":
// leading white space allowed, text after the seconds ignored; the date must exist, the
// time be valid and the result plausible with minimum year 1800. Else none.
std::optional<DateTime> parse_date_time(std::string_view text);
// True when a camera make or model names a film or flatbed scanner (EPSON, CanoScan,
// ScanSnap, Coolscan, ...), matched anywhere without regard to case.
bool is_scanner_name(std::string_view make_or_model);

// ---- names (dates_names.cpp) ----

// The text with its first character replaced by its full upper-case mapping (which may
// be several characters, "ß" gives "SS") and the rest unchanged.
std::string capitalize_first(std::string_view text);
// A clean title from a folder or album name: "_" and "-" become spaces, "." and " " are
// trimmed from both ends, runs of white space become one space, the characters
// < > : " / \ | ? * are dropped, and at most 80 characters are kept. Possibly empty.
// Invalid UTF-8 becomes U+FFFD.
std::string tidy_title(std::string_view text);
// The label of the folders of a relative path whose last component is the file name
// (a source-relative path or a zip member name): a "0000_" or Print/Screenshot/Edited
// collection, else an event name and folder date read from the innermost folders out.
FolderLabel folder_label(std::string_view path);
// A date and time read from the stem of the path's last component (an optional 2 to 12
// letter prefix, year 19xx or 20xx, month, day, optional hours, minutes and seconds);
// none unless it is a real date from 1900 to the current year. An invalid time reads
// as 00:00:00.
std::optional<DateTime> date_from_file_name(std::string_view path);

}  // namespace lu::dates
