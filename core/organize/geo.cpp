#include "core/organize/geo.hpp"

#include "core/base/text.hpp"
#include "core/organize/cluster.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

namespace lu::geo {

namespace {

constexpr std::size_t kHeader = 8;
constexpr std::size_t kRecordHead = 8;
constexpr int kSearch = 2;          // cells searched on each side of the point's cell
constexpr double kMaxKm = 100.0;

std::string lossy_utf8(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
      .toUTF8String(out);
  return out;
}

std::int16_t read_i16(const unsigned char* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

// floor(x) as a 32-bit integer, saturating; NaN gives 0.
std::int32_t cell_of(double x) {
  double f = std::floor(x);
  if (std::isnan(f)) return 0;
  if (f >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (f <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

std::uint64_t cell_key(std::int32_t lat, std::int32_t lon) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(lat)) << 32) | static_cast<std::uint32_t>(lon);
}

std::int32_t wrap_lon_cell(std::int32_t v) {
  if (v < -180) return v + 360;
  if (v >= 180) return v - 360;
  return v;
}

struct Candidate {
  std::uint32_t record;
  double km;
};

std::vector<Candidate> candidates_near(const PlaceTable& table, double lat, double lon) {
  std::vector<Candidate> out;
  std::int32_t lat_cell = cell_of(lat);
  std::int32_t lon_cell = cell_of(lon);
  cluster::Point here{lat, lon};
  for (int dlat = -kSearch; dlat <= kSearch; ++dlat) {
    for (int dlon = -kSearch; dlon <= kSearch; ++dlon) {
      auto it = table.cells.find(cell_key(lat_cell + dlat, wrap_lon_cell(lon_cell + dlon)));
      if (it == table.cells.end()) continue;
      for (std::uint32_t r : it->second) {
        const Place& p = table.places[r];
        out.push_back({r, cluster::distance_km(here, {p.latitude, p.longitude})});
      }
    }
  }
  return out;
}

// True when `c` replaces the current choice `best` (both within reach).
bool better(const PlaceTable& table, const Candidate& c, const Candidate& best) {
  std::uint8_t cc = table.places[c.record].population_class;
  std::uint8_t bc = table.places[best.record].population_class;
  if (cc != bc) return cc > bc;
  auto order = std::strong_order(c.km, best.km);
  if (order != 0) return order < 0;
  return c.record < best.record;
}

// Positions that are not looked up: out of range, not finite, or (0, 0), which is how
// a missing position often comes written.
bool is_lookup_position(double lat, double lon) {
  if (!std::isfinite(lat) || std::fabs(lon) > 180 || std::fabs(lat) > 90 || !std::isfinite(lon)) return false;
  return !(lat == 0 && lon == 0);
}

}  // namespace

PlaceTable parse_places(std::string_view data, std::size_t max_records) {
  PlaceTable table;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t p = kHeader;
  while (table.places.size() < max_records && p <= data.size() && data.size() - p >= kRecordHead) {
    std::size_t n = bytes[p + 7];
    if (data.size() - p - kRecordHead < n) break;
    Place place;
    place.latitude = read_i16(bytes + p) / 100.0;
    place.longitude = read_i16(bytes + p + 2) / 100.0;
    place.country = std::string(text::trim_white_space(lossy_utf8(data.substr(p + 4, 2))));
    place.population_class = bytes[p + 6];
    place.name = lossy_utf8(data.substr(p + kRecordHead, n));
    table.places.push_back(std::move(place));
    p += kRecordHead + n;
  }
  for (std::uint32_t r = 0; r < table.places.size(); ++r) {
    const Place& place = table.places[r];
    table.cells[cell_key(cell_of(place.latitude), cell_of(place.longitude))].push_back(r);
  }
  return table;
}

PlaceTable load_places() { return parse_places(embedded_place_data(), embedded_place_count()); }

const Place* nearest_place(double latitude, double longitude) {
  if (!is_lookup_position(latitude, longitude)) return nullptr;
  static const PlaceTable table = load_places();  // built once; concurrent callers wait
  return nearest_place(table, latitude, longitude);
}

const Place* nearest_place(const PlaceTable& table, double latitude, double longitude) {
  if (!is_lookup_position(latitude, longitude)) return nullptr;
  std::vector<Candidate> found = candidates_near(table, latitude, longitude);
  if (found.empty()) return nullptr;
  double d = std::numeric_limits<double>::infinity();
  for (const auto& c : found) d = std::min(d, c.km);
  if (!(d <= kMaxKm)) return nullptr;
  double reach = std::max(d + 5, 2 * d);
  const Candidate* choice = nullptr;
  for (const auto& c : found) {
    if (!(c.km <= reach)) continue;
    if (!choice || better(table, c, *choice)) choice = &c;
  }
  return &table.places[choice->record];
}

std::string place_text(const Place& place) { return place.name + ", " + place.country; }

}  // namespace lu::geo
