// The choice of each photo's and video's best date from every date it has (camera
// metadata, Takeout JSON, file and folder names), with where it came from, how far it is
// trusted, whether it is UTC and its offset; plus the pure per-row steps of the scan's
// best-date pass (candidates and the `raw_dates` record from a row's stored columns).
// Pure: no file, database or lock is touched; only the clock is read (plausibility).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/source/dates.hpp"

namespace lu::dates {

// Where a best date came from, in order of trust; stored as its text in `date_source`.
enum class DateSource { exif_original, exif_digitized, quicktime, takeout_json, file_name, folder_name };

// "exif_original", "exif_digitized", "quicktime", "takeout_json", "file_name", "folder_name".
std::string_view date_source_text(DateSource source);
std::optional<DateSource> parse_date_source(std::string_view text);

// Every date a file has, as the best-date choice reads them.
struct DateCandidates {
  std::optional<std::int64_t> takeout_ts;     // photo_taken_ts of the linked JSON (UTC seconds)
  std::optional<std::int32_t> exif_tz_min;    // minutes east of UTC
  std::optional<std::int32_t> qt_tz_min;
  std::optional<DateTime> exif_original;      // local camera time
  std::optional<DateTime> exif_digitized;
  std::optional<DateTime> quicktime;          // UTC
  std::optional<DateTime> file_name;
  std::optional<DateTime> folder;             // 00:00:00; day 1 when the folder has no day
  bool is_scan = false;                       // scanned picture: camera dates tell the scan
  bool folder_without_day = false;
};

struct BestDate {
  DateTime date_time;
  DateSource source = DateSource::exif_original;
  double confidence = 0;
  bool is_utc = false;
  std::optional<std::int32_t> offset_min;
  bool operator==(const BestDate&) const = default;
};

// The most trusted date: EXIF original (0.95), EXIF digitized (0.85), QuickTime turned
// into local time by its offset (0.85) or left in UTC without one (0.8), both skipped
// for scans; then a plausible Takeout timestamp (UTC, offset 0, 0.75), the file-name date
// (0.6), a folder date with a day (0.3) or without (0.2). None: the file is undated.
std::optional<BestDate> choose_best_date(const DateCandidates& c);
// The same with the plausibility of the Takeout timestamp judged against `now`
// (seconds since 1970, UTC).
std::optional<BestDate> choose_best_date_at(const DateCandidates& c, std::int64_t now);

// The stored columns of one photo or video row that its dates come from. Views must
// outlive the call.
struct StoredDates {
  std::string_view rel_path;
  std::string_view zip_entry;  // empty for a plain file
  std::optional<std::string_view> exif_dto;
  std::optional<std::string_view> exif_digitized;
  std::optional<std::string_view> qt_date;
  std::optional<std::int32_t> exif_tz_min;
  std::optional<std::int32_t> qt_tz_min;
  bool is_scan = false;
  std::optional<std::int64_t> photo_taken_ts;
};

struct RowDates {
  DateCandidates candidates;
  // JSON object of every candidate seen, keys in byte order, compact; none when empty.
  std::optional<std::string> raw_dates;
};

// The name whose date counts for a path: its last component, with an iCloud placeholder
// name (longer than 8 bytes, ".NAME.icloud") read as NAME.
std::string_view date_name_of(std::string_view path);
// A folder date as a date-time at 00:00:00 (day 1 when absent); none when that day does
// not exist in its month.
std::optional<DateTime> folder_date_time(const FolderDate& date);
// Candidates and `raw_dates` of a row: the path is the zip entry when not empty, else the
// relative path, read as text (invalid UTF-8 as U+FFFD); stored date texts that do not
// read as "YYYY-MM-DD HH:MM:SS" give no candidate but are still listed in `raw_dates` as
// stored.
RowDates read_row_dates(const StoredDates& row);

}  // namespace lu::dates
