/*
 * Converts calendar dates and times to and from Unix seconds, and reads and prints their text
 * forms. No DateTime carries a zone: to_unix and from_unix count its fields as they stand, as if
 * in UTC, while parse_offset yields a separate number of minutes that add_minutes can apply. Both
 * text parsers build their result through make_date_time, so an impossible date becomes none and
 * is never adjusted to a nearby one. Only parse_date_time also asks whether the date is plausible
 * against the clock.
 */
#include "core/source/dates.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <ctime>

#include "core/base/regex.hpp"
#include "core/base/text.hpp"

namespace lu::dates {

namespace {

constexpr std::int64_t kDay = 86400;

// The calendar's range is that of the date library's year type.
constexpr std::int64_t kMinDays =
    date::sys_days{date::year::min() / date::January / 1}.time_since_epoch().count();
constexpr std::int64_t kMaxDays =
    date::sys_days{date::year::max() / date::December / 31}.time_since_epoch().count();

// The length test refuses one-digit and longer fields before any parsing.
std::optional<std::uint32_t> two_digits(std::string_view s) {
  if (s.size() != 2) return std::nullopt;
  return text::parse_u32(s);
}

}  // namespace

bool is_valid_date(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  // Both range checks must precede the date library's types, which store a year in 16 bits and a
  // month or day in 8. Without them month 257 would wrap to 1 and look valid. ok() then settles
  // month lengths and leap years.
  if (year < static_cast<int>(date::year::min()) || year > static_cast<int>(date::year::max())) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  return date::year_month_day{date::year{year}, date::month{month}, date::day{day}}.ok();
}

std::optional<DateTime> make_date_time(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                       std::uint32_t hour, std::uint32_t minute,
                                       std::uint32_t second) {
  // Second 60 is refused, so a leap second has no DateTime.
  if (!is_valid_date(year, month, day) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  return DateTime{year, month, day, hour, minute, second};
}

std::optional<std::int64_t> to_unix(const DateTime& dt) {
  // The caller may have filled the fields by hand, so they are checked again before the
  // arithmetic. 1970-01-02 00:00:01 gives 1 * 86400 + 1 = 86401.
  if (!make_date_time(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second)) return std::nullopt;
  date::year_month_day ymd{date::year{dt.year}, date::month{dt.month}, date::day{dt.day}};
  std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  return days * kDay + dt.hour * 3600 + dt.minute * 60 + dt.second;
}

std::optional<DateTime> from_unix(std::int64_t ts) {
  // Floor division without overflow, also for the most negative timestamps.
  std::int64_t days = ts / kDay;
  // Division in C++ rounds toward zero, so times before 1970 leave a negative remainder that has
  // to borrow a day. For -1 the pair (0, -1) becomes (-1, 86399), which is 1969-12-31 23:59:59.
  std::int64_t second_of_day = ts % kDay;
  if (second_of_day < 0) {
    second_of_day += kDay;
    days -= 1;
  }
  // Has to come before the cast to int below, which could not hold the day count of an extreme
  // timestamp.
  if (days < kMinDays || days > kMaxDays) return std::nullopt;
  date::year_month_day ymd{date::sys_days{date::days{static_cast<int>(days)}}};
  auto sod = static_cast<std::uint32_t>(second_of_day);
  return DateTime{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), sod / 3600, sod / 60 % 60, sod % 60};
}

std::optional<DateTime> add_minutes(const DateTime& dt, std::int64_t minutes) {
  auto ts = to_unix(dt);
  // Ample for any 32-bit minute count; beyond this the answer lies outside the calendar.
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;
  // The limit is tested before the multiplication: 2^40 * 60 is about 6.6e13, far inside 64 bits.
  if (!ts || minutes > kLimit || minutes < -kLimit) return std::nullopt;
  return from_unix(*ts + minutes * 60);
}

std::string format_date_time(const DateTime& dt) {
  std::string year;
  // Years outside 0 to 9999 carry a sign, as in "-0005" and "+12345", and parse_stored_date_time
  // splits off a year of any such length. The year is widened before it is negated because the
  // lowest 32-bit value has no positive counterpart.
  if (dt.year < 0) {
    year = fmt::format("-{:04}", -static_cast<std::int64_t>(dt.year));
  } else if (dt.year > 9999) {
    year = fmt::format("+{}", dt.year);
  } else {
    year = fmt::format("{:04}", dt.year);
  }
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", year, dt.month, dt.day, dt.hour,
                     dt.minute, dt.second);
}

std::optional<DateTime> parse_stored_date_time(std::string_view t) {
  // The fixed tail "-MM-DD HH:MM:SS" is 15 bytes; the year is what precedes it.
  if (t.size() < 19) return std::nullopt;
  std::string_view year_text = t.substr(0, t.size() - 15);
  std::string_view tail = t.substr(t.size() - 15);
  if (tail[0] != '-' || tail[3] != '-' || tail[6] != ' ' || tail[9] != ':' || tail[12] != ':') {
    return std::nullopt;
  }
  bool sign = year_text[0] == '-' || year_text[0] == '+';
  // A sign does not count as a digit: "-0005" has four and passes, "-123" has three and gives
  // none.
  if (year_text.size() - (sign ? 1 : 0) < 4) return std::nullopt;
  auto year = text::parse_i32(year_text);
  auto month = two_digits(tail.substr(1, 2));
  auto day = two_digits(tail.substr(4, 2));
  auto hour = two_digits(tail.substr(7, 2));
  auto minute = two_digits(tail.substr(10, 2));
  auto second = two_digits(tail.substr(13, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  return make_date_time(*year, *month, *day, *hour, *minute, *second);
}

std::int64_t now_unix() {
  timespec ts{};
  // If the clock cannot be read the answer is 0, and is_plausible then accepts nothing later than
  // 1970-01-02 00:00:00.
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return ts.tv_sec;
}

std::int32_t current_year() {
  auto now = from_unix(now_unix());
  return now ? now->year : 1970;
}

bool is_plausible_at(const DateTime& dt, std::int32_t min_year, std::int64_t now) {
  if (dt.year < min_year) return false;
  // The extra day leaves room for local times that run ahead of UTC. A limit outside the calendar
  // makes the date implausible.
  auto limit = from_unix(now + kDay);
  return limit && dt <= *limit;
}

bool is_plausible(const DateTime& dt, std::int32_t min_year) {
  return is_plausible_at(dt, min_year, now_unix());
}

// Answers signed minutes: "+05:30" gives 330, "-0800" gives -480 and "Z" gives 0. None means the
// text is no offset, which callers must keep apart from an offset of 0.
std::optional<std::int32_t> parse_offset(std::string_view raw) {
  std::string_view t = text::trim_white_space(raw);
  while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  if (t == "Z") return 0;
  int sign = t[0] == '+' ? 1 : t[0] == '-' ? -1 : 0;
  if (sign == 0) return std::nullopt;
  std::string_view rest = t.substr(1);
  std::string_view hours_text, minutes_text;
  // With a colon the hours may be a single digit ("+5:30" is 330); without one they take exactly
  // two characters, so "+5" is refused.
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    hours_text = rest.substr(0, colon);
    minutes_text = rest.substr(colon + 1);
    if (hours_text.empty()) return std::nullopt;
  } else {
    // The first two characters (not bytes) are the hours.
    std::size_t first = text::first_char_len(rest);
    std::size_t second = text::first_char_len(rest.substr(first));
    if (first == 0 || second == 0) return std::nullopt;
    hours_text = rest.substr(0, first + second);
    minutes_text = rest.substr(first + second);
  }
  // Only the leading sign counts: a sign inside the hours or minutes ("+-05:00",
  // "++05:00", "+05:+3") makes the text no offset at all.
  auto signed_text = [](std::string_view t) { return !t.empty() && (t[0] == '+' || t[0] == '-'); };
  if (signed_text(hours_text) || signed_text(minutes_text)) return std::nullopt;
  auto hours = text::parse_i32(hours_text);
  // Missing minutes count as 0, so "+05" and "+05:" both give 300.
  auto minutes = minutes_text.empty() ? std::optional<std::int32_t>(0) : text::parse_i32(minutes_text);
  if (!hours || !minutes) return std::nullopt;
  // The hour and minute limits are separate, so the largest offset accepted is 14:59, or 899
  // minutes either way.
  if (*hours < 0 || *minutes < 0 || *hours > 14 || *minutes > 59) return std::nullopt;
  return sign * (*hours * 60 + *minutes);
}

std::optional<DateTime> parse_date_time(std::string_view t) {
  // Anchored only at the start, so whatever follows the seconds is ignored: "2019:07:04
  // 12:30:15.25" reads as 12:30:15 on 4 July 2019. The object is static so that the pattern is
  // built once.
  static const regex::Regex pattern(
      R"(^\s*(\d{4})[:\-](\d{2})[:\-](\d{2})[ T](\d{2}):(\d{2}):(\d{2}))");
  auto m = pattern.find(t);
  if (!m) return std::nullopt;
  auto year = text::parse_i32(*m->group(1));
  std::optional<std::uint32_t> parts[5];
  // Group 1 is the year, so parts 0 to 4 are month, day, hour, minute and second from groups 2 to
  // 6.
  for (int i = 0; i < 5; ++i) parts[i] = text::parse_u32(*m->group(i + 2));
  if (!year) return std::nullopt;
  for (const auto& p : parts) if (!p) return std::nullopt;
  auto dt = make_date_time(*year, *parts[0], *parts[1], *parts[2], *parts[3], *parts[4]);
  if (!dt || !is_plausible(*dt, 1800)) return std::nullopt;
  return dt;
}

bool is_scanner_name(std::string_view make_or_model) {
  // Matches anywhere in the text and in either case. Some alternatives need a maker's name
  // followed by "scan", so that name alone, which a camera may also carry, does not match.
  static const regex::Regex pattern(
      "(?i)epson|canoscan|canon.*scan|scanjet|hp scan|plustek|fujitsu|scansnap|perfection|"
      "coolscan|nikon scan|reflecta|pacific image|dimage scan|kodak.*scan|scanner|opticfilm|"
      "wolverine");
  return pattern.search(make_or_model);
}

}  // namespace lu::dates
