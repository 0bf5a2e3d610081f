/*
 * Works out a file's date in two stages. base_date chooses where the date comes from: the file's
 * own, a better merged one or, for scans, one found in the path. effective_date_for starts from
 * that base, applies the body's accepted clock offset, falls back to a decided date when there is
 * none, and settles the zone last, because the zone lookup needs the already corrected time. The
 * base has to belong to the same file, and `fixes` collects step names in the order they ran.
 */
#include "core/repair/repair_fixes.hpp"

#include "core/base/text.hpp"
#include "core/repair/repair_clock.hpp"
#include "core/repair/repair_paths.hpp"
#include "core/repair/tz.hpp"

namespace lu::repair {

namespace {

bool is_source(const std::optional<std::string>& s, std::string_view word) { return s && *s == word; }

bool midnight(const Stamp& s) { return s.dt.hour == 0 && s.dt.minute == 0 && s.dt.second == 0 && s.nanos == 0; }

// Moves a stamp by whole seconds (calendar arithmetic); unchanged outside the calendar.
Stamp shifted(const Stamp& s, std::int64_t seconds) {
  auto secs = dates::to_unix(s.dt);
  if (!secs) return s;
  auto dt = dates::from_unix(*secs + seconds);
  return dt ? Stamp{*dt, s.nanos} : s;
}

// ASCII case folding, byte for byte otherwise.
bool equal_ascii_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string_view last_part(std::string_view path) {
  const auto at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

// A merged title wins as it stands. A sidecar title that is blank or only repeats the file name
// gives none, as "IMG_1.JPG" does for "a/img_1.jpg".
std::optional<std::string> title_of(const KeptFile& file, const MergeFacts* merge) {
  if (merge && merge->title) return merge->title;
  if (!file.sidecar_title) return std::nullopt;
  if (text::trim_white_space(*file.sidecar_title).empty()) return std::nullopt;
  if (equal_ascii_fold(*file.sidecar_title, last_part(file.path()))) return std::nullopt;
  return file.sidecar_title;
}

// The first day of the decided month (January without one) at midnight; none for a
// month outside 1..12.
std::optional<std::pair<Stamp, DatePrecision>> decided_date(const YearMonth& ym) {
  auto dt = dates::make_date_time(ym.year, ym.month.value_or(1), 1);
  if (!dt || (ym.month && (*ym.month < 1 || *ym.month > 12))) return std::nullopt;
  // 2003 alone gives 2003-01-01 with year precision; 2003 with month 7 gives 2003-07-01 with month
  // precision.
  return std::pair{Stamp{*dt, 0}, ym.month ? DatePrecision::month : DatePrecision::year};
}

// The zone offset in whole minutes (cut toward zero) at the position, for the date read
// as UTC or as a local clock reading; none when no zone is known there.
std::optional<std::int32_t> zone_minutes(const Point& at, const Stamp& date, bool date_is_utc) {
  auto zone = tz::zone_at(at.lat, at.lon);
  if (!zone) return std::nullopt;
  auto secs = dates::to_unix(date.dt);
  if (!secs) return std::nullopt;
  auto offset = date_is_utc ? tz::offset_at_utc(*zone, *secs) : tz::offset_at_local(*zone, *secs);
  if (!offset) return std::nullopt;
  // 20700 seconds give 345 minutes; -17762 seconds give -296.
  return static_cast<std::int32_t>(*offset / 60);
}

}  // namespace

// Lower ranks win. A missing or unknown source gets 9, so under the strict comparison in base_date
// it never replaces another date.
int source_rank(const std::optional<std::string>& source) {
  if (!source) return 9;
  static constexpr std::string_view kOrder[] = {"exif_original", "exif_digitized", "quicktime",
                                                "takeout_json",  "file_name",      "folder_name"};
  for (int i = 0; i < 6; ++i) {
    if (*source == kOrder[i]) return i;
  }
  return 9;
}

BaseDate base_date(const KeptFile& file, const MergeFacts* merge) {
  BaseDate base;
  base.date_source = file.date_source;
  base.date = file.best_date;
  base.is_utc = file.date_is_utc;
  base.tz_offset_min = file.tz_offset_min;
  const bool scan = file.is_scan || looks_like_scan(file);

  // On equal ranks the file keeps its own date. A file_name date (4) gives way to a merged
  // exif_original (0).
  if (merge && merge->date && source_rank(merge->date->source) < source_rank(file.date_source)) {
    const int rank = source_rank(merge->date->source);
    // A scan takes a merged date only from takeout_json, file_name or folder_name (ranks 3 to 5),
    // not from the embedded sources ranked 0 to 2.
    if (!scan || rank >= 3) {
      base.date_source = merge->date->source;
      base.date = merge->date->date;
      base.is_utc = merge->date->is_utc;
      base.tz_offset_min = merge->date->offset_min;
      base.fixes.push_back("merged_date");
    }
  }

  if (is_source(base.date_source, "takeout_json")) {
    if ((!file.exif_dto && !file.qt_date) || file.is_scan) base.fixes.push_back("takeout_date");
  } else if (is_source(base.date_source, "folder_name")) {
    auto label = dates::folder_label(file.path()).date;
    base.precision = label && !label->day ? DatePrecision::month : DatePrecision::day;
    base.fixes.push_back("foldername_date");
  } else if (is_source(base.date_source, "file_name")) {
    // A date at exactly 00:00:00 counts as day precision, even if the name spells out that time.
    base.precision = base.date && midnight(*base.date) ? DatePrecision::day : DatePrecision::second;
    base.fixes.push_back("filename_date");
  }

  // Comes after the merge because it tests the source finally chosen. The UTC flag and offset
  // described the replaced date and are cleared with it; when the path yields no date, everything
  // stays.
  if (scan && !is_source(base.date_source, "file_name") && !is_source(base.date_source, "folder_name") &&
      !is_source(base.date_source, "takeout_json")) {
    if (auto found = date_from_path(file.path(), file.album, file.collection)) {
      base.date = found->first;
      base.precision = found->second;
      base.date_source = "scan_name";
      base.is_utc = false;
      base.tz_offset_min.reset();
    }
  }
  return base;
}

EffectiveDate effective_date_for(const KeptFile& file, const BaseDate& base, const RebuildTables& tables) {
  EffectiveDate out;
  out.file_id = file.id;
  auto merge_it = tables.merge.find(file.id);
  const MergeFacts* merge = merge_it == tables.merge.end() ? nullptr : &merge_it->second;

  // The first position found wins: the file's own, then the sidecar's, then the merged one.
  if (file.own_gps) {
    out.gps = file.own_gps;
    out.gps_from = "exif";
  } else if (file.sidecar_gps) {
    out.gps = file.sidecar_gps;
    out.gps_from = "takeout_json";
  } else if (merge && merge->gps) {
    out.gps = merge->gps;
    out.gps_from = "merged";
  }

  const bool scan = file.is_scan || looks_like_scan(file);
  // Without a body key no clock offset can apply, which leaves out scans and phones.
  if (!scan && !is_phone(file.make, file.model)) out.body_key = body_key(file.make, file.model, file.serial);

  if (merge && merge->caption) out.caption = merge->caption;
  else if (file.sidecar_description) out.caption = file.sidecar_description;
  out.title = title_of(file, merge);

  out.date = base.date;
  out.precision = base.precision;
  out.fixes = base.fixes;

  if (out.body_key && out.date) {
    auto offset = tables.offsets.find(*out.body_key);
    // Dates from file names, folder names and scan paths are not moved. An offset of 3600 turns
    // 10:00 into 11:00.
    const bool movable = is_source(base.date_source, "exif_original") || is_source(base.date_source, "exif_digitized") ||
                         is_source(base.date_source, "quicktime") || is_source(base.date_source, "takeout_json");
    if (offset != tables.offsets.end() && movable) {
      out.date = shifted(*out.date, offset->second);
      out.fixes.push_back("clock_offset");
    }
  }

  // Reached after the clock step, so a decided date is never shifted by an offset. The file's own
  // suggestion goes before its folder's date.
  if (!out.date) {
    if (auto s = tables.suggestions.find(file.id); s != tables.suggestions.end()) {
      if (auto d = decided_date(s->second)) {
        out.date = d->first;
        out.precision = d->second;
        out.fixes.push_back("suggestion");
      }
    } else if (auto f = tables.folder_dates.find(file.id); f != tables.folder_dates.end()) {
      if (auto d = decided_date(f->second)) {
        out.date = d->first;
        out.precision = d->second;
        out.fixes.push_back("folder_date");
      }
    }
  }

  if (out.date) {
    // A UTC date with no offset, or offset 0, is turned into local time: 12:00 at a position 120
    // minutes ahead becomes 14:00 with offset 120. Without a known zone it stays as UTC.
    if (base.is_utc && base.tz_offset_min.value_or(0) == 0) {
      std::optional<std::int32_t> minutes = out.gps ? zone_minutes(*out.gps, *out.date, true) : std::nullopt;
      if (minutes) {
        out.date = shifted(*out.date, std::int64_t{*minutes} * 60);
        out.tz_offset_min = *minutes;
        out.tz_source = "gps";
        out.fixes.push_back("tz_gps");
      } else {
        out.tz_offset_min = 0;
        out.tz_source = "utc";
        out.fixes.push_back("tz_utc");
      }
    } else if (base.tz_offset_min) {
      // The offset is already known, so it is only recorded and the date is not moved.
      out.tz_offset_min = base.tz_offset_min;
      out.tz_source = is_source(base.date_source, "quicktime") ? "quicktime" : "exif";
    } else if (out.precision == DatePrecision::second && out.gps) {
      // The date is already a local reading, so the zone supplies just the offset. Coarser dates
      // are left out, as their time of day is not a real reading.
      if (auto minutes = zone_minutes(*out.gps, *out.date, false)) {
        out.tz_offset_min = *minutes;
        out.tz_source = "gps";
        out.fixes.push_back("tz_gps");
      }
    }
  }

  // Compares the final date, after offset and zone, so a scan whose result equals its EXIF date is
  // not marked.
  if (scan && out.date && (!file.exif_dto || *out.date != *file.exif_dto)) out.fixes.push_back("scan_date");
  return out;
}

}  // namespace lu::repair
