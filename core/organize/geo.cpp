#include "core/organize/geo.hpp"

#include "core/base/text.hpp"
#include "core/organize/cluster.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>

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

// The cells a lookup can visit: its own latitude cell (-90 to 90) and kSearch cells on
// each side; longitude cells wrapped into -180 to 179. A place outside them is never near
// a position, so the grid leaves it out.
constexpr std::int32_t kLatCellMin = -90 - kSearch;
constexpr std::int32_t kLatCellMax = 90 + kSearch;
constexpr std::int32_t kLonCells = 360;
constexpr std::size_t kGridCells = static_cast<std::size_t>(kLatCellMax - kLatCellMin + 1) * kLonCells;

// The grid cell of (lat, lon) cells; none outside the grid.
std::optional<std::size_t> grid_cell(std::int32_t lat, std::int32_t lon) {
  if (lat < kLatCellMin || lat > kLatCellMax || lon < -180 || lon >= 180) return std::nullopt;
  return static_cast<std::size_t>(lat - kLatCellMin) * kLonCells + static_cast<std::size_t>(lon + 180);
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

// The earth of cluster::distance_km (diameter 12,742 km): a great-circle distance is at
// least the radius times the difference of the latitudes in radians. A candidate whose
// bound already passes what is sought needs no trigonometry; in a crowded part of the
// table that skips almost every place of the 25 cells. The bound is shrunk a little so
// that rounding can never lift it above the exact distance.
constexpr double kKmPerDegreeOfLatitude = 6371.0 * 0.017453292519943295;
double lower_bound_km(double lat, const Place& p) {
  return std::fabs(p.latitude - lat) * kKmPerDegreeOfLatitude * (1 - 1e-9);
}

// The 5 x 5 cells around a position's own, its own first and then ring by ring, so
// that the nearest distance is found early and bounds out most of the rest. The answer
// does not depend on the order.
struct CellOffset {
  int dlat, dlon;
};
constexpr std::array<CellOffset, (2 * kSearch + 1) * (2 * kSearch + 1)> kCellsInRings = [] {
  std::array<CellOffset, (2 * kSearch + 1) * (2 * kSearch + 1)> out{};
  std::size_t n = 0;
  for (int ring = 0; ring <= kSearch; ++ring)
    for (int dlat = -ring; dlat <= ring; ++dlat)
      for (int dlon = -ring; dlon <= ring; ++dlon)
        if (std::max(dlat < 0 ? -dlat : dlat, dlon < 0 ? -dlon : dlon) == ring) out[n++] = {dlat, dlon};
  return out;
}();

// Calls `visit(record)` for every place of the 5 x 5 cells around the position.
template <class F>
void each_place_near(const PlaceTable& table, double lat, double lon, F&& visit) {
  if (table.cell_start.size() != kGridCells + 1) return;
  std::int32_t lat_cell = cell_of(lat);
  std::int32_t lon_cell = cell_of(lon);
  for (auto [dlat, dlon] : kCellsInRings) {
    auto cell = grid_cell(lat_cell + dlat, wrap_lon_cell(lon_cell + dlon));
    if (!cell) continue;
    for (std::uint32_t i = table.cell_start[*cell]; i < table.cell_start[*cell + 1]; ++i) visit(table.records[i]);
  }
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
  // The grid by counting: each cell's size, then its start, then its records in order.
  std::vector<std::optional<std::size_t>> cells(table.places.size());
  table.cell_start.assign(kGridCells + 1, 0);
  for (std::uint32_t r = 0; r < table.places.size(); ++r) {
    const Place& place = table.places[r];
    cells[r] = grid_cell(cell_of(place.latitude), cell_of(place.longitude));
    if (cells[r]) ++table.cell_start[*cells[r] + 1];
  }
  for (std::size_t c = 0; c < kGridCells; ++c) table.cell_start[c + 1] += table.cell_start[c];
  table.records.resize(table.cell_start[kGridCells]);
  std::vector<std::uint32_t> next(table.cell_start.begin(), table.cell_start.end() - 1);
  for (std::uint32_t r = 0; r < table.places.size(); ++r)
    if (cells[r]) table.records[next[*cells[r]]++] = r;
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
  const cluster::Point here{latitude, longitude};
  auto km_to = [&](std::uint32_t r) {
    const Place& p = table.places[r];
    return cluster::distance_km(here, {p.latitude, p.longitude});
  };
  // The nearest distance; no place at all leaves it infinite.
  double d = std::numeric_limits<double>::infinity();
  each_place_near(table, latitude, longitude, [&](std::uint32_t r) {
    if (lower_bound_km(latitude, table.places[r]) < d) d = std::min(d, km_to(r));
  });
  if (!(d <= kMaxKm)) return nullptr;
  double reach = std::max(d + 5, 2 * d);
  std::optional<Candidate> choice;
  each_place_near(table, latitude, longitude, [&](std::uint32_t r) {
    if (lower_bound_km(latitude, table.places[r]) > reach) return;
    Candidate c{r, km_to(r)};
    if (!(c.km <= reach)) return;
    if (!choice || better(table, c, *choice)) choice = c;
  });
  return choice ? &table.places[choice->record] : nullptr;
}

std::string place_text(const Place& place) { return place.name + ", " + place.country; }

}  // namespace lu::geo
