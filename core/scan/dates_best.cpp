/*
 * Gathers the dates a stored row offers and picks the one to believe. read_row_dates parses the
 * columns and the path into candidates and records their texts; choose_best_date_at then takes
 * candidates and returns the first usable one in falling order of trust, leaving the camera's
 * dates to camera_date. The two halves do not call each other, so a caller passes the candidates
 * on.
 */
#include "core/scan/dates_best.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <map>

#include "core/base/error.hpp"
#include "core/base/text.hpp"

namespace lu::dates {

namespace {

// The position is the mapping: entry i is the text of the enumerator with value i, in both
// directions. The array and DateSource must change together, and a changed text would no longer
// parse from rows already stored.
constexpr std::array<std::string_view, 6> kSourceTexts = {
    "exif_original", "exif_digitized", "quicktime", "takeout_json", "file_name", "folder_name"};

std::optional<BestDate> camera_date(const DateCandidates& c) {
  // EXIF times are already local, so the offset is passed along and not applied.
  if (c.exif_original) return BestDate{*c.exif_original, DateSource::exif_original, 0.95, false, c.exif_tz_min};
  if (c.exif_digitized) return BestDate{*c.exif_digitized, DateSource::exif_digitized, 0.85, false, c.exif_tz_min};
  if (!c.quicktime) return std::nullopt;
  if (!c.qt_tz_min) return BestDate{*c.quicktime, DateSource::quicktime, 0.8, true, std::nullopt};
  // QuickTime keeps UTC; with a known offset the local wall-clock time is what people
  // saw. Only a date near the calendar's end can fail to shift; it then gives nothing.
  if (auto local = add_minutes(*c.quicktime, *c.qt_tz_min)) {
    // 23:30 UTC with an offset of 120 becomes 01:30 on the next day, no longer marked UTC; the
    // offset is kept, so the UTC time can still be worked out.
    return BestDate{*local, DateSource::quicktime, 0.85, false, c.qt_tz_min};
  }
  return std::nullopt;
}

}  // namespace

std::string_view date_source_text(DateSource source) {
  return kSourceTexts[static_cast<std::size_t>(source)];
}

std::optional<DateSource> parse_date_source(std::string_view t) {
  for (std::size_t i = 0; i < kSourceTexts.size(); ++i) {
    if (kSourceTexts[i] == t) return static_cast<DateSource>(i);
  }
  return std::nullopt;
}

std::optional<BestDate> choose_best_date_at(const DateCandidates& c, std::int64_t now) {
  if (!c.is_scan) {
    // An empty answer falls through to the weaker sources, also when a QuickTime date could not be
    // shifted.
    if (auto best = camera_date(c)) return best;
  }
  if (c.takeout_ts) {
    auto utc = from_unix(*c.takeout_ts);
    // The conversion can fail, so it is tested before its value is used. A timestamp that fails
    // either test does not end the search; the file name and folder still get their turn.
    if (utc && is_plausible_at(*utc, 1800, now)) {
      return BestDate{*utc, DateSource::takeout_json, 0.75, true, 0};
    }
  }
  if (c.file_name) return BestDate{*c.file_name, DateSource::file_name, 0.6, false, std::nullopt};
  if (c.folder) {
    double confidence = c.folder_without_day ? 0.2 : 0.3;
    return BestDate{*c.folder, DateSource::folder_name, confidence, false, std::nullopt};
  }
  return std::nullopt;
}

std::optional<BestDate> choose_best_date(const DateCandidates& c) {
  return choose_best_date_at(c, now_unix());
}

std::string_view date_name_of(std::string_view path) {
  std::string_view name = text::last_component(path);
  // The length test also protects the subtraction below: the bare name ".icloud" has 7 bytes, and
  // 7 - 1 - 7 would wrap around.
  if (name.size() > 8 && name.starts_with(".") && name.ends_with(".icloud")) {
    // Cuts the leading dot and the 7 bytes of ".icloud": the 17 bytes of ".IMG_1.jpg.icloud" leave
    // the 9 of "IMG_1.jpg".
    name = name.substr(1, name.size() - 1 - 7);
  }
  return name;
}

std::optional<DateTime> folder_date_time(const FolderDate& date) {
  return make_date_time(date.year, date.month, date.day.value_or(1));
}

RowDates read_row_dates(const StoredDates& row) {
  // Stored paths keep raw bytes; dates are read from their text, as names are shown.
  const std::string path = lossy_utf8(row.zip_entry.empty() ? row.rel_path : row.zip_entry);
  RowDates out;
  DateCandidates& c = out.candidates;
  c.is_scan = row.is_scan;
  c.exif_tz_min = row.exif_tz_min;
  c.qt_tz_min = row.qt_tz_min;
  c.takeout_ts = row.photo_taken_ts;
  if (row.exif_dto) c.exif_original = parse_stored_date_time(*row.exif_dto);
  if (row.exif_digitized) c.exif_digitized = parse_stored_date_time(*row.exif_digitized);
  if (row.qt_date) c.quicktime = parse_stored_date_time(*row.qt_date);
  c.file_name = date_from_file_name(date_name_of(path));
  if (auto folder = folder_label(path).date) {
    c.folder = folder_date_time(*folder);
    // Set even when the folder's date does not exist and c.folder is empty; the choice reads this
    // flag only after finding a folder date.
    c.folder_without_day = !folder->day.has_value();
  }

  // Keys in ascending byte order, as std::map keeps them.
  std::map<std::string, std::string> raw;
  if (row.exif_dto) raw["exif_original"] = *row.exif_dto;
  if (row.exif_digitized) raw["exif_digitized"] = *row.exif_digitized;
  if (row.qt_date) raw["quicktime_utc"] = *row.qt_date;
  if (row.photo_taken_ts) {
    // Plausibility is not judged here, so a timestamp that the choice passes over is still
    // recorded; one that from_unix cannot convert is left out.
    if (auto utc = from_unix(*row.photo_taken_ts)) raw["takeout_utc"] = format_date_time(*utc);
  }
  if (c.file_name) raw["file_name"] = format_date_time(*c.file_name);
  if (c.folder) raw["folder"] = format_date_time(*c.folder);
  // With no entries raw_dates stays empty, so a row without dates gets no record instead of an
  // empty JSON object.
  if (!raw.empty()) {
    // Stored texts are escaped as JSON strings; invalid UTF-8 becomes U+FFFD.
    out.raw_dates = nlohmann::json(raw).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return out;
}

}  // namespace lu::dates
