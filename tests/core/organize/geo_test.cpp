#include "core/organize/geo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/organize/cluster.hpp"

namespace lu::geo {
namespace {

struct Rec {
  double lat, lon;
  std::string country;
  int cls;
  std::string name;
};

// A table in the embedded format, records in the given order.
std::string table_bytes(const std::vector<Rec>& recs) {
  std::string out("LUC2F|\0\0", 8);
  for (const auto& r : recs) {
    for (double v : {r.lat, r.lon}) {
      auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 100)));
      out += char(u & 0xFF);
      out += char(u >> 8);
    }
    out += r.country;
    out += char(r.cls);
    out += char(r.name.size());
    out += r.name;
  }
  return out;
}

std::string named(const Place* p) { return p ? place_text(*p) : "none"; }

TEST(Geo, ParsesRecordsAndStopsAtTheEnd) {
  std::string bytes = table_bytes({{-54.8, -68.3, "AR", 16, "Ushuaia"}, {10, 20, " X", 3, "R\xC3\xADo"}});
  PlaceTable t = parse_places(bytes, 100);
  ASSERT_EQ(t.places.size(), 2u);
  EXPECT_EQ(t.places[0].name, "Ushuaia");
  EXPECT_DOUBLE_EQ(t.places[0].latitude, -54.8);
  EXPECT_EQ(t.places[0].population_class, 16);
  EXPECT_EQ(t.places[1].country, "X");  // trimmed
  EXPECT_EQ(parse_places(bytes, 1).places.size(), 1u);
  // A record whose name runs past the end, and a short tail, are not read.
  EXPECT_EQ(parse_places(bytes.substr(0, bytes.size() - 1), 100).places.size(), 1u);
  EXPECT_EQ(parse_places(bytes.substr(0, 8 + 7), 100).places.size(), 0u);
  EXPECT_EQ(parse_places("", 100).places.size(), 0u);
  // Invalid UTF-8 in a name reads as U+FFFD.
  EXPECT_EQ(parse_places(table_bytes({{1, 1, "AR", 1, "a\xFF"}}), 9).places[0].name, "a\xEF\xBF\xBD");
}

TEST(Geo, ReachAndTies) {
  // Along the equator near 10 E, 0.01 degree = 1.112 km.
  PlaceTable t = parse_places(table_bytes({
      {0.50, 10.00, "AA", 10, "Town"},      // 0: the point itself sits 5.56 km south of it
      {0.50, 10.05, "AA", 12, "City"},      // 1: 7.8 km, higher class: within max(d+5, 2d)
      {0.45, 10.45, "AA", 20, "Far"},       // 2: 50 km, out of reach
      {-0.05, 10.00, "AA", 10, "Twin S"},   // 3 and 4: same class, same distance
      {0.05, 10.00, "AA", 10, "Twin N"},
  }), 100);
  EXPECT_EQ(named(nearest_place(t, 0.45, 10.0)), "City, AA");
  // Equal class and distance: the lower record number wins, whatever the visiting order.
  EXPECT_EQ(named(nearest_place(t, 0.0, 10.0)), "Twin S, AA");
  // d = 60 km: the most populous place within 120 km (Big at 114 km, Beyond at 133 km).
  PlaceTable far = parse_places(table_bytes({{30.0, 30.54, "BB", 5, "Near"}, {30.0, 31.1, "BB", 9, "Big"},
                                             {30.0, 31.3, "BB", 15, "Beyond"}}), 100);
  EXPECT_EQ(named(nearest_place(far, 30.0, 29.92)), "Big, BB");
  // More than 100 km from everything: none.
  EXPECT_EQ(named(nearest_place(far, 30.0, 28.0)), "none");
}

TEST(Geo, RefusedPositionsAndTheAntimeridian) {
  PlaceTable t = parse_places(table_bytes({{0.0, 0.01, "ZZ", 1, "Origin"}, {-17.5, -179.8, "FJ", 10, "East"},
                                           {50.0, 180.0, "RU", 10, "Edge"}, {-90.5, 10.0, "AQ", 5, "Past the pole"},
                                           {90.0, 100.0, "NP", 5, "Pole"}}), 100);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double lat, lon; std::string want; };
  const Case cases[] = {
      {0, 0, "none"},          {90.5, 0, "none"},   {0, -180.5, "none"}, {nan, 1, "none"},
      {1, nan, "none"},        {inf, 1, "none"},    {1, -inf, "none"},   {0.0, 0.001, "Origin, ZZ"},
      {-17.5, 179.5, "East, FJ"},  // cells -180 and -179 are searched from 179
      {50.0, 179.99, "none"},      // a place at exactly 180.0 sits in cell 180, never visited
      {-89.9, 10.0, "Past the pole, AQ"},  // recorded beyond -90, in cell -91: two cells south
      {89.6, 100.0, "Pole, NP"},           // exactly 90 sits in cell 90
  };
  for (const auto& c : cases) EXPECT_EQ(named(nearest_place(t, c.lat, c.lon)), c.want) << c.lat << " " << c.lon;
  EXPECT_EQ(nearest_place(0, 0), nullptr);
}

TEST(Geo, EmbeddedTableNamesKnownTowns) {
  PlaceTable t = load_places();
  EXPECT_EQ(t.places.size(), embedded_place_count());
  // The loader consumes the whole data: the records end exactly at its end.
  std::size_t bytes = 8;
  for (const auto& p : t.places) bytes += 8 + p.name.size();
  EXPECT_EQ(bytes, embedded_place_data().size());
  EXPECT_EQ(embedded_place_data().substr(0, 6), "LUC2F|");
  for (std::size_t i = 1; i < t.places.size(); ++i) {
    const auto& a = t.places[i - 1];
    const auto& b = t.places[i];
    ASSERT_TRUE(a.latitude < b.latitude || (a.latitude == b.latitude && a.longitude <= b.longitude)) << i;
  }

  struct Case { double lat, lon; std::string want; };
  const Case cases[] = {
      {-54.83, -68.40, "Ushuaia, AR"},     // a little west of the town
      {-53.79, -67.71, "R\xC3\xADo Grande, AR"},
      {51.51, -0.13, "London, GB"},
      {48.86, 2.35, "Paris, FR"},
      {35.69, 139.69, "Tokyo, JP"},
      {40.71, -74.01, "New York City, US"},
      {47.37, 8.54, "Z\xC3\xBCrich, CH"},
      {78.22, 15.63, "Longyearbyen, SJ"},  // a capital below 15,000 people
      {38.72, -9.14, "Lisbon, PT"},
      {-33.87, 151.21, "Sydney, AU"},
      {-33.92, 18.42, "Cape Town, ZA"},
      {64.15, -21.94, "Reykjav\xC3\xADk, IS"},
      {-40.0, -30.0, "none"},              // the South Atlantic
  };
  for (const auto& c : cases) EXPECT_EQ(named(nearest_place(c.lat, c.lon)), c.want) << c.lat << " " << c.lon;
}

// The lookup skips far places by a bound before measuring them; it must name exactly
// the place that measuring every place of the 25 cells names. Checked over positions
// around crowded regions, empty sea, the poles and the antimeridian.
TEST(Geo, SkippingFarPlacesNamesWhatMeasuringEveryPlaceNames) {
  static const PlaceTable table = load_places();
  // The places of each one-degree cell, gathered here from the records themselves.
  auto cell = [](double v) { return static_cast<std::int32_t>(std::floor(v)); };
  auto cell_key = [](std::int32_t lat, std::int32_t lon) {
    return (std::uint64_t(std::uint32_t(lat)) << 32) | std::uint32_t(lon);
  };
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells;
  for (std::uint32_t r = 0; r < table.places.size(); ++r)
    cells[cell_key(cell(table.places[r].latitude), cell(table.places[r].longitude))].push_back(r);
  auto by_measuring_all = [&](double lat, double lon) -> const Place* {
    struct Found {
      std::uint32_t record;
      double km;
    };
    std::vector<Found> found;
    for (int dlat = -2; dlat <= 2; ++dlat) {
      for (int dlon = -2; dlon <= 2; ++dlon) {
        std::int32_t lo = cell(lon) + dlon;
        lo = lo < -180 ? lo + 360 : lo >= 180 ? lo - 360 : lo;
        auto it = cells.find(cell_key(cell(lat) + dlat, lo));
        if (it == cells.end()) continue;
        for (auto r : it->second)
          found.push_back({r, cluster::distance_km({lat, lon}, {table.places[r].latitude, table.places[r].longitude})});
      }
    }
    double d = std::numeric_limits<double>::infinity();
    for (const auto& f : found) d = std::min(d, f.km);
    if (!(d <= 100)) return nullptr;
    double reach = std::max(d + 5, 2 * d);
    const Found* best = nullptr;
    for (const auto& f : found) {
      if (!(f.km <= reach)) continue;
      if (!best) {
        best = &f;
        continue;
      }
      auto fc = table.places[f.record].population_class, bc = table.places[best->record].population_class;
      if (fc != bc ? fc > bc : std::strong_order(f.km, best->km) != 0 ? f.km < best->km : f.record < best->record)
        best = &f;
    }
    return best ? &table.places[best->record] : nullptr;
  };
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> jitter(-1.5, 1.5);
  const std::pair<double, double> centres[] = {{50.1, 8.7},  {40.7, -74.0},  {35.7, 139.7}, {28.6, 77.2}, {-23.5, -46.6},
                                               {-33.9, 151.2}, {0.0, -30.0}, {89.0, 0.0},   {-89.0, 10.0}, {-17.5, 179.5},
                                               {65.0, -179.9}};
  std::size_t named_here = 0;
  for (auto [lat, lon] : centres) {
    for (int i = 0; i < 300; ++i) {
      double la = std::clamp(lat + jitter(rng), -90.0, 90.0);
      double lo = lon + jitter(rng);
      lo = lo > 180 ? lo - 360 : lo < -180 ? lo + 360 : lo;
      const Place* want = by_measuring_all(la, lo);
      ASSERT_EQ(nearest_place(table, la, lo), want) << la << " " << lo;
      named_here += want != nullptr;
    }
  }
  EXPECT_GT(named_here, 1000u);  // most of the positions lie near towns
  // The bound never passes the distance it stands for.
  for (int i = 0; i < 10000; ++i) {
    cluster::Point a{std::uniform_real_distribution<double>(-90, 90)(rng), std::uniform_real_distribution<double>(-180, 180)(rng)};
    cluster::Point b{std::clamp(a.lat + jitter(rng), -90.0, 90.0), a.lon + jitter(rng)};
    EXPECT_GE(cluster::distance_km(a, b), std::fabs(a.lat - b.lat) * 6371.0 * 0.017453292519943295 * (1 - 1e-9));
  }
}

}  // namespace
}  // namespace lu::geo
