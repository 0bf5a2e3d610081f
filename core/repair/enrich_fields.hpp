// The field choice: which of a kept file's effective facts (date, zone, place, caption,
// title) its library copy must carry, given what the file already says. A copy carries a
// fact only where the file lacks it or says something else; nothing here reads or writes
// a file or the database. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/source/dates.hpp"

namespace lu::enrich {

struct GpsPoint {
  double lat = 0;  // degrees, south negative
  double lon = 0;  // degrees, west negative
  std::optional<double> alt;  // metres, below sea level negative
};

enum class Precision { second, day, month, year };

// One kept file's effective facts as the enrichment plan holds them.
struct EffectiveDate {
  std::optional<dates::DateTime> date;  // local camera time, or UTC when tz_source is "utc"
  std::optional<std::int32_t> tz_offset_min;
  std::optional<std::string> tz_source;  // "exif", "quicktime", "gps", "utc"
  Precision precision = Precision::second;
  std::vector<std::string> fixes;
  std::optional<GpsPoint> gps;
  std::optional<std::string> gps_from;  // "exif", "takeout_json", "merged"
  std::optional<std::string> caption;
  std::optional<std::string> title;
  std::optional<std::string> body_key;
};

// What the file already carries.
struct FileFacts {
  std::optional<std::string> date_time_original;    // "YYYY:MM:DD HH:MM:SS"
  std::optional<std::string> date_time_digitized;
  std::optional<std::string> offset_time_original;  // zone text, "+02:00"
  std::optional<std::string> image_description;
  std::optional<dates::DateTime> quicktime_date;    // UTC
  bool has_gps = false;
  bool has_xmp = false;
  bool is_video = false;
};

// The input of an XMP packet.
struct XmpFields {
  std::optional<std::string> date;
  std::optional<std::string> description;
  std::optional<std::string> title;
  std::optional<GpsPoint> gps;
};

// The values a JPEG head receives.
struct ExifValues {
  std::optional<std::string> date_time_original;
  std::optional<std::string> date_time_digitized;
  std::optional<std::string> offset_time_original;
  std::optional<std::string> image_description;
  std::optional<std::string> xmp_packet;  // a whole packet, embedded when the file has none
  std::optional<GpsPoint> gps;
};

// The outcome of the field choice for one file.
struct EnrichWrite {
  // Each at most once, in the order "date", "timezone", "gps", "caption", "title".
  std::vector<std::string> fields;
  ExifValues exif;
  XmpFields xmp;
};

// "+HH:MM" / "-HH:MM" of an offset in minutes east of UTC (120: "+02:00", -330: "-05:30").
std::string zone_text(std::int64_t minutes);
// "%Y:%m:%d %H:%M:%S", the EXIF form.
std::string exif_date_text(const dates::DateTime& dt);

// Compares the effective facts with the file's and chooses the fields to write, with
// their EXIF values, their XMP values and (for a file without XMP of its own that needs
// one) the embedded packet. Never fails; the field list may be empty.
EnrichWrite choose_fields(const EffectiveDate& effective, const FileFacts& file);

// The compact JSON array of field names, as metadata_enriched.fields stores it:
// ["date","gps"], "[]" when empty.
std::string fields_json(const std::vector<std::string>& fields);

}  // namespace lu::enrich
