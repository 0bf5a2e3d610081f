/*
 * Converts between stored date texts and Stamp values, names precisions, and admits a coordinate
 * pair as a Point only when it can be a real position. Failed parsing gives none, not a partial
 * value.
 */
#include "core/repair/repair_types.hpp"

#include <cmath>

namespace lu::repair {

std::optional<Stamp> parse_stamp(std::optional<std::string_view> text) {
  if (!text || text->size() < 19) return std::nullopt;
  auto dt = dates::parse_stored_date_time(text->substr(0, 19));
  if (!dt) return std::nullopt;
  Stamp s{*dt, 0};
  std::string_view rest = text->substr(19);
  if (rest.empty()) return s;
  if (rest.front() != '.' || rest.size() < 2 || rest.size() > 10) return std::nullopt;
  // The first fraction digit is worth 100,000,000 nanoseconds and each later one a tenth of that,
  // so ".25" adds 200,000,000 and 50,000,000. The size check above admits nine digits at most, so
  // the scale is still 1 at the last.
  std::uint32_t scale = 100000000;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    s.nanos += static_cast<std::uint32_t>(c - '0') * scale;
    scale /= 10;
  }
  return s;
}

std::string format_date(const Stamp& s) { return dates::format_date_time(s.dt); }

std::string_view precision_word(DatePrecision p) {
  switch (p) {
    case DatePrecision::second: return "second";
    case DatePrecision::day: return "day";
    case DatePrecision::month: return "month";
    case DatePrecision::year: return "year";
  }
  return "second";
}

std::optional<Point> point_of(std::optional<double> lat, std::optional<double> lon, std::optional<double> alt) {
  if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) return std::nullopt;
  if (*lat == 0.0 && *lon == 0.0) return std::nullopt;
  return Point{*lat, *lon, alt};
}

std::string join_fixes(const std::vector<std::string_view>& fixes) {
  std::string out;
  for (std::string_view f : fixes) {
    if (!out.empty()) out += ',';
    out += f;
  }
  return out;
}

}  // namespace lu::repair
