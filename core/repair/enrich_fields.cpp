#include "core/repair/enrich_fields.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/text.hpp"
#include "core/repair/enrich_xmp.hpp"

namespace lu::enrich {

namespace {

bool has_fix(const EffectiveDate& e, std::string_view fix) {
  return std::find(e.fixes.begin(), e.fixes.end(), fix) != e.fixes.end();
}

// Whether a video's date must be written: its QuickTime date is UTC, so a zone lets the
// two be compared; without one, only a repair of the date justifies overwriting it.
bool video_date_differs(const EffectiveDate& e, const FileFacts& f) {
  if (e.tz_offset_min) {
    if (!f.quicktime_date) return true;
    auto local = dates::to_unix(*e.date);
    auto qt = dates::to_unix(*f.quicktime_date);
    if (!local || !qt) return true;
    const std::int64_t utc = *local - std::int64_t{*e.tz_offset_min} * 60;
    return std::llabs(utc - *qt) > 1;
  }
  if (!f.quicktime_date) return true;
  return has_fix(e, "clock_offset") || has_fix(e, "suggestion") || has_fix(e, "folder_date");
}

std::string year_text(std::int32_t year) {
  return year < 0 ? fmt::format("-{:04}", -static_cast<std::int64_t>(year)) : fmt::format("{:04}", year);
}

// The XMP date of the effective date at its precision.
std::string xmp_date(const EffectiveDate& e) {
  const auto& d = *e.date;
  switch (e.precision) {
    case Precision::year: return year_text(d.year);
    case Precision::month: return fmt::format("{}-{:02}", year_text(d.year), d.month);
    case Precision::day: return fmt::format("{}-{:02}-{:02}", year_text(d.year), d.month, d.day);
    case Precision::second: break;
  }
  std::string s = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year_text(d.year), d.month, d.day, d.hour,
                              d.minute, d.second);
  if (e.tz_offset_min) s += zone_text(*e.tz_offset_min);
  return s;
}

bool chose(const EnrichWrite& w, std::string_view field) {
  return std::find(w.fields.begin(), w.fields.end(), field) != w.fields.end();
}

void choose_date(const EffectiveDate& e, const FileFacts& f, EnrichWrite& w) {
  const std::string t = exif_date_text(*e.date);
  const bool write = f.is_video ? video_date_differs(e, f) : f.date_time_original != t;
  if (!write) return;
  w.fields.emplace_back("date");
  w.exif.date_time_original = t;
  // A camera that wrote one time into both tags gets both corrected by a clock offset.
  if (has_fix(e, "clock_offset") && f.date_time_digitized && f.date_time_original &&
      *f.date_time_digitized == *f.date_time_original)
    w.exif.date_time_digitized = t;
}

void choose_zone(const EffectiveDate& e, const FileFacts& f, EnrichWrite& w) {
  const std::string z = zone_text(*e.tz_offset_min);
  if (e.precision != Precision::second) return;
  if (e.tz_source == "exif" || e.tz_source == "quicktime") return;  // the file states it already
  if (f.offset_time_original == z) return;
  w.fields.emplace_back("timezone");
  w.exif.offset_time_original = z;
}

}  // namespace

std::string zone_text(std::int64_t m) {
  const std::int64_t a = m < 0 ? -m : m;
  return fmt::format("{}{:02}:{:02}", m < 0 ? '-' : '+', a / 60, a % 60);
}

std::string exif_date_text(const dates::DateTime& d) {
  return fmt::format("{}:{:02}:{:02} {:02}:{:02}:{:02}", year_text(d.year), d.month, d.day, d.hour, d.minute,
                     d.second);
}

EnrichWrite choose_fields(const EffectiveDate& e, const FileFacts& f) {
  EnrichWrite w;
  if (e.date) {
    choose_date(e, f, w);
    if (e.tz_offset_min) choose_zone(e, f, w);
  }
  if (e.gps && !f.has_gps && e.gps_from != "exif") {
    w.fields.emplace_back("gps");
    w.exif.gps = e.gps;
    w.xmp.gps = e.gps;
  }
  if (e.caption) {
    std::string c(text::trim_white_space(*e.caption));
    if (f.image_description != c) {
      w.fields.emplace_back("caption");
      w.exif.image_description = c;
      w.xmp.description = std::move(c);
    }
  }
  if (e.title) {
    w.fields.emplace_back("title");
    w.xmp.title = e.title;
  }
  if ((chose(w, "date") || chose(w, "timezone")) && e.date) w.xmp.date = xmp_date(e);
  // EXIF holds neither a title nor a date known only to the day, month or year.
  if (!f.has_xmp && (w.xmp.title || (chose(w, "date") && e.precision != Precision::second)))
    w.exif.xmp_packet = build_xmp(w.xmp);
  return w;
}

std::string fields_json(const std::vector<std::string>& fields) {
  try {
    return nlohmann::json(fields).dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";  // a name that is not UTF-8 cannot be serialised
  }
}

}  // namespace lu::enrich
