#include "core/cards/lifemap.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/organize/geo.hpp"
#include "core/scan/takeout_match.hpp"
#include "core/store/diag_panic.hpp"

namespace lu::lifemap {
namespace {

// Every kept photo and video of the job with its asset, content key, best place (the
// repaired one, the file's own, else the first matched Takeout sidecar with a real
// position), best date and file id. The rows are put in asset order by the program
// (asset, then file id): the database's sort of half a million rows of texts took longer
// than the rest of the map together.
constexpr const char* kPhotosSql =
    "SELECT coalesce(a.primary_file_id, f.id), coalesce(f.blake3, 'u' || f.light_key), "
    "coalesce(de.gps_lat, f.gps_lat, (SELECT s.geo_lat FROM sidecars s WHERE s.matched_file_id=f.id "
    "AND s.geo_lat IS NOT NULL AND NOT (s.geo_lat=0 AND s.geo_lon=0) ORDER BY s.id LIMIT 1)), "
    "coalesce(de.gps_lon, f.gps_lon, (SELECT s.geo_lon FROM sidecars s WHERE s.matched_file_id=f.id "
    "AND s.geo_lat IS NOT NULL AND NOT (s.geo_lat=0 AND s.geo_lon=0) ORDER BY s.id LIMIT 1)), "
    "coalesce(de.date, f.best_date), f.id "
    "FROM files f LEFT JOIN ledger l ON l.file_id=f.id LEFT JOIN assets a ON a.id=f.asset_id "
    "LEFT JOIN date_effective de ON de.file_id=f.id "
    "WHERE f.job_id=?1 AND f.kind IN ('photo','video') AND f.is_placeholder=0 "
    "AND (l.outcome IS NULL OR l.outcome='kept') "
    "AND NOT EXISTS(SELECT 1 FROM apply_set_aside x WHERE x.file_id=f.id)";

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

// One row of the statement, its texts read into what the map needs: the year, whether
// it has a place, and the content key, kept in the rows' text blocks.
struct Row {
  std::int64_t asset = 0;
  std::int64_t file = 0;
  double lat = 0, lon = 0;
  std::string_view key;  // empty: none, or empty
  std::int32_t year = 0;  // 0: none (a year is at least 1801)
  bool placed = false;
};

// The rows, their content keys copied into blocks that never move, so that growing
// costs no copying of texts.
class Rows {
 public:
  std::vector<Row> rows;

  std::string_view keep(std::string_view text) {
    if (blocks_.empty() || used_ + text.size() > block_size_) {
      block_size_ = std::max(kBlock, text.size());
      blocks_.push_back(std::make_unique<char[]>(block_size_));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::copy(text.begin(), text.end(), at);
    used_ += text.size();
    return {at, text.size()};
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_size_ = 0, used_ = 0;
};

// The content keys of the counted assets, found through an open-addressing table of
// row numbers sized once for all the rows: no allocation per photo.
class ContentKeys {
 public:
  explicit ContentKeys(const std::vector<Row>& rows)
      : rows_(rows), slots_(std::bit_ceil(std::max<std::size_t>(2 * rows.size(), 16))) {}

  // True when the content key of row `row` (not empty) was not there before; it is kept
  // from now on.
  bool insert(std::uint32_t row) {
    LU_ASSERT(2 * (count_ + 1) <= slots_.size());
    const std::string_view key = rows_[row].key;
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
    std::size_t i = hash & (slots_.size() - 1);
    for (; slots_[i].row_plus_1; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].hash == hash && rows_[slots_[i].row_plus_1 - 1].key == key) return false;
    }
    slots_[i] = {hash, row + 1};
    ++count_;
    return true;
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t row_plus_1 = 0;  // 0: an empty slot
  };

  const std::vector<Row>& rows_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// A text column of the current row as a view (valid until the next step), none for NULL.
std::optional<std::string_view> text_view(const sqlite::Statement& row, int col) {
  if (sqlite3_column_type(row.handle(), col) == SQLITE_NULL) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), col));
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), col)));
}

Result<Rows> read_rows(db::Connection& conn, std::int64_t job_id) {
  // The sidecar look-up in the statement runs per file: without this index each is a
  // scan of every sidecar.
  if (auto idx = takeout::ensure_match_index(conn); !idx) return fail(idx.error());
  auto st = conn.prepare(kPhotosSql);
  if (!st) return fail(st.error());
  st->bind_all(job_id);
  Rows out;
  auto read = st->each_row([&](sqlite::Statement& row) {
    Row r;
    r.asset = row.int64(0).value_or(0);
    r.file = row.int64(5).value_or(0);
    auto lat = row.real(2), lon = row.real(3);
    if (has_place(lat, lon)) {
      r.placed = true;
      r.lat = *lat;
      r.lon = *lon;
    }
    if (auto date = text_view(row, 4)) r.year = year_of(*date).value_or(0);
    if (auto key = text_view(row, 1); key && !key->empty()) r.key = out.keep(*key);
    out.rows.push_back(r);
  });
  if (!read) return fail(read.error());
  return out;
}

// One entry per asset, in asset order, the asset's first file deciding whether it
// counts: not when its content was counted already under an earlier asset.
std::vector<Entry> entries_of(const Rows& in) {
  // The rows usually come in asset order already; when not, they are ordered through
  // small keys rather than moved whole.
  struct Order {
    std::int64_t asset, file;
    std::uint32_t row;
    bool operator<(const Order& o) const { return asset != o.asset ? asset < o.asset : file < o.file; }
  };
  LU_ASSERT(in.rows.size() < UINT32_MAX);
  std::vector<Order> order;
  order.reserve(in.rows.size());
  for (std::size_t i = 0; i < in.rows.size(); ++i)
    order.push_back({in.rows[i].asset, in.rows[i].file, static_cast<std::uint32_t>(i)});
  if (!std::is_sorted(order.begin(), order.end())) std::sort(order.begin(), order.end());
  auto year = [](const Row& r) { return r.year ? std::optional<std::int32_t>(r.year) : std::nullopt; };
  std::vector<Entry> entries;
  ContentKeys contents(in.rows);
  for (std::size_t i = 0; i < order.size();) {
    const Row& first = in.rows[order[i].row];
    std::size_t end = i + 1;
    while (end < order.size() && order[end].asset == order[i].asset) ++end;
    if (first.key.empty() || contents.insert(order[i].row)) {
      Entry e{std::nullopt, year(first)};
      // The first file with a place lends it to the asset (a Live Photo's video often
      // carries the GPS the still lacks), with that file's year.
      for (std::size_t j = i; j < end; ++j) {
        const Row& r = in.rows[order[j].row];
        if (!r.placed) continue;
        e.place = Place{r.lat, r.lon, year(r)};
        break;
      }
      entries.push_back(e);
    }
    i = end;
  }
  return entries;
}

Result<std::vector<Entry>> read_entries(db::Connection& conn, std::int64_t job_id) {
  auto rows = read_rows(conn, job_id);
  if (!rows) return fail(rows.error());
  return entries_of(*rows);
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
  spots.reserve(4096);
  // Places are compared by their texts only once each: two records of the table may
  // share a country and name.
  std::unordered_set<const geo::Place*> named_places;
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
    if (const geo::Place* named = found->second; named && named_places.insert(named).second) {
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
