// The records of the effective-dates rebuild: what it reads of each kept file, what the
// merge plan and the person's decisions add, and the row it writes. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/source/dates.hpp"

namespace lu::repair {

// A date and time as stored ("YYYY-MM-DD HH:MM:SS"), with the fraction of a second a
// stored text may carry; the fraction is dropped when a date is written.
struct Stamp {
  dates::DateTime dt;
  std::uint32_t nanos = 0;
  bool operator==(const Stamp&) const = default;
};

// "YYYY-MM-DD HH:MM:SS", optionally followed by "." and 1 to 9 digits; anything else
// (another form, an impossible date) is none.
std::optional<Stamp> parse_stamp(std::optional<std::string_view> text);
// "YYYY-MM-DD HH:MM:SS" (the fraction dropped).
std::string format_date(const Stamp& s);

enum class DatePrecision { second, day, month, year };
std::string_view precision_word(DatePrecision p);

// A place; counts only with finite coordinates that are not both 0.0 (see point_of).
struct Point {
  double lat = 0, lon = 0;
  std::optional<double> alt;
  bool operator==(const Point&) const = default;
};
std::optional<Point> point_of(std::optional<double> lat, std::optional<double> lon, std::optional<double> alt);

// One kept photo or video as the rebuild reads it.
struct KeptFile {
  std::int64_t id = 0;
  std::string kind;  // "photo" or "video"
  std::int64_t source_id = 0;
  std::string rel_path, zip_entry;
  std::optional<Stamp> best_date;
  std::optional<std::string> date_source;
  bool date_is_utc = false;
  std::optional<std::int32_t> tz_offset_min;
  std::optional<Stamp> exif_dto, qt_date;
  bool is_scan = false;
  std::optional<std::string> make, model, serial;
  std::optional<Point> own_gps, sidecar_gps;
  std::optional<std::string> sidecar_description, sidecar_title;
  std::optional<std::string> folder_name, album, collection;
  std::optional<std::int64_t> event_id;

  // The path the file is judged by: the zip member's path, else the source-relative one.
  std::string_view path() const { return zip_entry.empty() ? std::string_view(rel_path) : std::string_view(zip_entry); }
};

// A date another file contributes through the merge plan.
struct MergedDate {
  std::string source;
  Stamp date;
  bool is_utc = false;
  std::optional<std::int32_t> offset_min;
};

struct MergeFacts {
  std::optional<MergedDate> date;
  std::optional<Point> gps;
  std::optional<std::string> caption, title;
};

// A file's date before the person's decisions.
struct BaseDate {
  std::vector<std::string_view> fixes;
  std::optional<std::string> date_source;  // "scan_name" for a scan dated from its path
  std::optional<Stamp> date;
  bool is_utc = false;
  std::optional<std::int32_t> tz_offset_min;
  DatePrecision precision = DatePrecision::second;
};

struct YearMonth {
  std::int32_t year = 0;
  std::optional<std::uint32_t> month;
};

struct RebuildTables {
  std::unordered_map<std::int64_t, MergeFacts> merge;
  std::unordered_map<std::string, std::int64_t> offsets;  // accepted, by body key
  std::unordered_map<std::int64_t, YearMonth> suggestions;
  std::unordered_map<std::int64_t, YearMonth> folder_dates;
};

// One row of date_effective.
struct EffectiveDate {
  std::int64_t file_id = 0;
  std::optional<Stamp> date;
  std::optional<std::int32_t> tz_offset_min;
  std::optional<std::string_view> tz_source;
  DatePrecision precision = DatePrecision::second;
  std::vector<std::string_view> fixes;
  std::optional<Point> gps;
  std::optional<std::string_view> gps_from;
  std::optional<std::string> caption, title, body_key;
};

// The fix words joined with "," (empty when none).
std::string join_fixes(const std::vector<std::string_view>& fixes);

}  // namespace lu::repair
