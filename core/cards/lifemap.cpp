#include "core/cards/lifemap.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/organize/geo.hpp"
#include "core/scan/takeout_match.hpp"

namespace lu::lifemap {
namespace {

// Every kept photo and video of the job with its asset, content key, best place (the
// repaired one, the file's own, else the first matched Takeout sidecar with a real
// position) and best date, in asset order.
constexpr const char* kPhotosSql =
    "SELECT coalesce(a.primary_file_id, f.id), coalesce(f.blake3, 'u' || f.light_key), "
    "coalesce(de.gps_lat, f.gps_lat, (SELECT s.geo_lat FROM sidecars s WHERE s.matched_file_id=f.id "
    "AND s.geo_lat IS NOT NULL AND NOT (s.geo_lat=0 AND s.geo_lon=0) ORDER BY s.id LIMIT 1)), "
    "coalesce(de.gps_lon, f.gps_lon, (SELECT s.geo_lon FROM sidecars s WHERE s.matched_file_id=f.id "
    "AND s.geo_lat IS NOT NULL AND NOT (s.geo_lat=0 AND s.geo_lon=0) ORDER BY s.id LIMIT 1)), "
    "coalesce(de.date, f.best_date) "
    "FROM files f LEFT JOIN ledger l ON l.file_id=f.id LEFT JOIN assets a ON a.id=f.asset_id "
    "LEFT JOIN date_effective de ON de.file_id=f.id "
    "WHERE f.job_id=?1 AND f.kind IN ('photo','video') AND f.is_placeholder=0 "
    "AND (l.outcome IS NULL OR l.outcome='kept') "
    "AND NOT EXISTS(SELECT 1 FROM apply_set_aside x WHERE x.file_id=f.id) "
    "ORDER BY coalesce(a.primary_file_id, f.id), f.id";

struct Place {
  double lat = 0, lon = 0;
  std::optional<std::int32_t> year;  // the year of the row the place came from
};

// One counted photo (asset).
struct Entry {
  std::optional<Place> place;
  std::optional<std::int32_t> year;  // of the asset's first row
};

// Two 32-bit halves in one key for the hash maps of cells and lookup spots.
std::uint64_t pair_key(std::int64_t a, std::int64_t b) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}

// One entry per asset, the first row's content deciding whether the asset counts.
class Entries {
 public:
  void add(std::int64_t asset, const std::optional<std::string>& content, std::optional<Place> place,
           std::optional<std::int32_t> year) {
    if (auto it = index_.find(asset); it != index_.end()) {
      // A later file of the asset lends its place when the first had none (a Live
      // Photo's video often carries the GPS the still lacks).
      Entry& e = entries_[it->second];
      if (!e.place && place) e.place = place;
      return;
    }
    if (!seen_.insert(asset).second) return;  // its first row was a repeat of other content
    if (content && !content->empty() && !contents_.insert(*content).second) return;
    index_.emplace(asset, entries_.size());
    entries_.push_back({place, year});
  }
  const std::vector<Entry>& all() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::int64_t, std::size_t> index_;
  std::unordered_set<std::int64_t> seen_;
  std::unordered_set<std::string> contents_;
};

Result<std::vector<Entry>> read_entries(db::Connection& conn, std::int64_t job_id) {
  // The sidecar look-up in the statement runs per file: without this index each is a
  // scan of every sidecar.
  if (auto idx = takeout::ensure_match_index(conn); !idx) return fail(idx.error());
  auto st = conn.prepare(kPhotosSql);
  if (!st) return fail(st.error());
  st->bind_all(job_id);
  Entries entries;
  auto read = st->each_row([&](sqlite::Statement& row) {
    auto lat = row.real(2), lon = row.real(3);
    auto date = row.text(4);
    auto year = date ? year_of(*date) : std::nullopt;
    std::optional<Place> place;
    if (has_place(lat, lon)) place = Place{*lat, *lon, year};
    entries.add(row.int64(0).value_or(0), row.text(1), place, year);
  });
  if (!read) return fail(read.error());
  return entries.all();
}

// Half-degree cell centres to three decimals, halves away from zero.
double cell_centre(std::int64_t i) { return std::round((static_cast<double>(i) + 0.5) * kCellDeg * 1000) / 1000; }

}  // namespace

std::string_view photos_sql() { return kPhotosSql; }

std::optional<std::int32_t> year_of(std::string_view date) {
  if (date.size() < 4) return std::nullopt;
  if (date.size() > 4 && (static_cast<unsigned char>(date[4]) & 0xC0) == 0x80) return std::nullopt;
  std::int32_t y = 0;
  for (char c : date.substr(0, 4)) {
    if (c < '0' || c > '9') return std::nullopt;
    y = y * 10 + (c - '0');
  }
  if (y < 1801) return std::nullopt;
  return y;
}

bool has_place(std::optional<double> lat, std::optional<double> lon) {
  if (!lat || !lon) return false;
  if (!std::isfinite(*lat) || !std::isfinite(*lon) || std::abs(*lat) > 90 || std::abs(*lon) > 180) return false;
  return !(*lat == 0 && *lon == 0);
}

Result<LifeMap> build_life_map(db::Connection& conn, std::int64_t job_id, std::optional<std::int32_t> year) {
  auto entries = read_entries(conn, job_id);
  if (!entries) return fail(entries.error());
  LifeMap map;
  map.year = year;
  std::map<std::int32_t, std::uint64_t> years;
  std::unordered_map<std::uint64_t, std::uint64_t> cells;
  std::unordered_map<std::uint64_t, const geo::Place*> spots;
  std::set<std::string> countries;
  std::set<std::pair<std::string, std::string>> cities;
  for (const Entry& e : *entries) {
    if (e.place && e.place->year) ++years[*e.place->year];
    auto entry_year = e.place ? e.place->year : e.year;
    if (!year || entry_year == year) ++map.photos_total;
    if (!e.place || (year && e.place->year != year)) continue;
    ++map.photos_with_place;
    const Place& p = *e.place;
    ++cells[pair_key(static_cast<std::int64_t>(std::floor(p.lat * 2)), static_cast<std::int64_t>(std::floor(p.lon * 2)))];
    auto spot = pair_key(std::llround(p.lat * 100), std::llround(p.lon * 100));
    auto found = spots.find(spot);
    if (found == spots.end()) found = spots.emplace(spot, geo::nearest_place(p.lat, p.lon)).first;
    if (const geo::Place* named = found->second) {
      if (!named->country.empty()) countries.insert(named->country);
      cities.emplace(named->country, named->name);
    }
  }
  for (auto [y, n] : years) map.years.push_back({y, n});
  map.points.reserve(cells.size());
  for (auto [key, n] : cells) {
    auto i = static_cast<std::int32_t>(key >> 32), j = static_cast<std::int32_t>(key & 0xFFFFFFFFu);
    map.points.push_back({cell_centre(i), cell_centre(j), n});
  }
  std::sort(map.points.begin(), map.points.end(), [](const LifePoint& a, const LifePoint& b) {
    if (a.count != b.count) return a.count > b.count;
    if (auto c = std::strong_order(a.lat, b.lat); c != 0) return c < 0;
    return std::strong_order(a.lon, b.lon) < 0;
  });
  map.countries = countries.size();
  map.country_codes.assign(countries.begin(), countries.end());
  map.cities = cities.size();
  return map;
}

nlohmann::ordered_json to_json(const LifeMap& map) {
  nlohmann::ordered_json j;
  j["year"] = map.year ? nlohmann::ordered_json(*map.year) : nlohmann::ordered_json(nullptr);
  j["points"] = nlohmann::ordered_json::array();
  for (const auto& p : map.points) j["points"].push_back({{"lat", p.lat}, {"lon", p.lon}, {"count", p.count}});
  j["photos_with_place"] = map.photos_with_place;
  j["photos_total"] = map.photos_total;
  j["countries"] = map.countries;
  j["cities"] = map.cities;
  j["country_codes"] = map.country_codes;
  j["years"] = nlohmann::ordered_json::array();
  for (const auto& y : map.years) j["years"].push_back({{"year", y.year}, {"count", y.count}});
  j["cell_deg"] = map.cell_deg;
  return j;
}

std::string_view world_outline() {
  std::string_view text = embedded_world_outline();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

}  // namespace lu::lifemap
