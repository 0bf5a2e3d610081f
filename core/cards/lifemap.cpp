#include "core/cards/lifemap.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/organize/geo.hpp"
#include "core/platform/memory.hpp"
#include "core/scan/takeout_match.hpp"
#include "core/store/db_map_rows.hpp"
#include "core/base/diag_panic.hpp"

namespace lu::lifemap {
namespace {

// The photos are read table by table, each table once in file-id order, and joined here.
// Joining them in one statement made SQLite seek into every joined table and read the
// wide files row once per file, which took longer than the rest of the map together. The
// reads share one read transaction, so they see the database as one statement would.
// Parameters: ?1 the job; ?2, ?3 the lowest and highest id of its photos; ?4, ?5 the
// lowest and highest asset id they name.
//
// Every photo and video of the job that is not a placeholder (its asset, content key,
// own place and best date), the span of the file ids and the files not kept come from
// the store (db_map_rows); the build's, the repair's and the scan's tables from here.
constexpr const char* kSetAsideSql =
    "SELECT file_id FROM apply_set_aside WHERE file_id BETWEEN ?2 AND ?3 ORDER BY file_id";
// The repaired date and place, each before the file's own.
constexpr const char* kRepairedSql =
    "SELECT file_id, date, gps_lat, gps_lon FROM date_effective WHERE file_id BETWEEN ?2 AND ?3 ORDER BY file_id";
// The matched Takeout sidecars with a real position; of a file's, the first one counts.
constexpr const char* kSidecarsSql =
    "SELECT matched_file_id, geo_lat, geo_lon FROM sidecars WHERE matched_file_id BETWEEN ?2 AND ?3 "
    "AND geo_lat IS NOT NULL AND NOT (geo_lat=0 AND geo_lon=0) ORDER BY matched_file_id, id";
// The asset's primary file is the asset's key.
constexpr const char* kAssetsSql = "SELECT id, primary_file_id FROM assets WHERE id BETWEEN ?4 AND ?5 ORDER BY id";

// Two 32-bit halves in one key for the tables of cells and lookup spots.
std::uint64_t pair_key(std::int64_t a, std::int64_t b) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}

// One photo file, its columns each filled from the first table that has them. Small and
// without texts: half a million of them are made for every map.
struct Row {
  std::int64_t file = 0;
  std::int64_t asset = 0;  // the asset id the file names, then the asset key
  double lat = 0, lon = 0;
  std::uint64_t content = 0;  // the content key's hash
  std::int16_t year = 0;      // 0: none (a year is at least 1801)
  bool has_content = false;   // a content key that is not empty
  bool has_lat = false, has_lon = false;
  bool names_asset = false;  // the file's asset id is an integer
  bool left_out = false;     // an outcome other than kept, or set aside by the build
};

// The build's large tables, half a million rows and more: mapped with huge pages, whose
// first writes cost a fraction of the page faults of the heap's small pages, and given
// back when the map is done.
template <class T>
using Big = std::vector<T, platform::MappedAllocator<T>>;
using RowList = Big<Row>;

std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::int16_t year16(std::string_view date) { return static_cast<std::int16_t>(year_of(date).value_or(0)); }

// The content keys of the counted assets: an open-addressing table of row numbers sized
// once for at most `keys` keys (at least one and a half slots per key, rounded up, so it
// is never more than two thirds full), no allocation per photo. Keys are told apart by their
// hashes; two of the same hash are read again and compared whole.
class ContentKeys {
 public:
  ContentKeys(db::Connection& conn, const RowList& rows, std::size_t keys)
      : conn_(conn), rows_(rows), slots_(std::bit_ceil(std::max<std::size_t>(keys + (keys + 1) / 2, 16))) {}

  // True when the content key of row `row` was not there before; it is kept from now on.
  Result<bool> insert(std::uint32_t row) {
    LU_ASSERT(3 * (count_ + 1) <= 2 * slots_.size());
    const std::uint64_t hash = rows_[row].content;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::size_t i = hash & (slots_.size() - 1);
    for (; slots_[i].row_plus_1; i = (i + 1) & (slots_.size() - 1)) {
      const std::uint32_t other = slots_[i].row_plus_1 - 1;
      if (slots_[i].tag != tag || rows_[other].content != hash) continue;
      auto same = same_key(rows_[other].file, rows_[row].file);
      if (!same) return fail(same.error());
      if (*same) return false;
    }
    slots_[i] = {tag, row + 1};
    ++count_;
    return true;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t row_plus_1 = 0;  // 0: an empty slot
  };

  // One file's content key, to tell two keys of the same hash apart.
  Result<std::optional<std::string>> key_of(std::int64_t file) { return db::content_key(conn_, file); }

  Result<bool> same_key(std::int64_t a, std::int64_t b) {
    auto ka = key_of(a);
    if (!ka) return fail(ka.error());
    auto kb = key_of(b);
    if (!kb) return fail(kb.error());
    return *ka == *kb;
  }

  db::Connection& conn_;
  const RowList& rows_;
  Big<Slot> slots_;
  std::size_t count_ = 0;
};

// A table from 64-bit keys to values, open addressing, grown by doubling: the cells and
// the lookup spots of the map, without an allocation per key. A key is a pair_key of
// halves far from the 32-bit minimum, so the key of two minima marks an empty slot.
template <class V>
class KeyTable {
 public:
  // The value of `key`, made by `make()` when the key is new.
  template <class Make>
  V& get(std::uint64_t key, Make&& make) {
    const std::uint64_t stored = key ^ kEmptyKey;
    LU_ASSERT(stored != 0);
    if (10 * (count_ + 1) > 7 * slots_.size()) grow();
    std::size_t i = slot_of(stored);
    if (slots_[i].key == 0) {
      slots_[i] = {stored, make()};
      ++count_;
    }
    return slots_[i].value;
  }

  template <class F>
  void each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.key != 0) f(s.key ^ kEmptyKey, s.value);
  }
  std::size_t size() const { return count_; }

 private:
  static constexpr std::uint64_t kEmptyKey = 0x8000000080000000ull;
  struct Slot {
    std::uint64_t key = 0;  // the key xor kEmptyKey; 0: empty
    V value{};
  };

  std::size_t slot_of(std::uint64_t stored) const {
    // A multiplicative hash spreads keys whose halves are small neighbouring numbers.
    std::size_t i = static_cast<std::size_t>((stored * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
    while (slots_[i].key != 0 && slots_[i].key != stored) i = (i + 1) & (slots_.size() - 1);
    return i;
  }

  void grow() {
    Big<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, 2 * old.size()), Slot{});
    for (const Slot& s : old)
      if (s.key != 0) slots_[slot_of(s.key)] = s;
  }

  Big<Slot> slots_;
  std::size_t count_ = 0;
};

struct Ranges {
  std::int64_t first_file = 0, last_file = -1;
  std::int64_t first_asset = 0, last_asset = -1;
};

Status read_files(db::Connection& conn, std::int64_t job_id, RowList& rows, Ranges& ranges) {
  auto shape = db::file_id_shape(conn, job_id);
  if (!shape) return fail(shape.error());
  // Only the pages written are ever given memory; beyond the cap the rows grow as usual.
  constexpr std::int64_t kReserveCap = std::int64_t{1} << 21;
  rows.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(shape->span, 0, kReserveCap)));
  bool any_asset = false;
  auto read = db::for_each_photo_place(conn, job_id, shape->only_job, [&](const db::PhotoPlaceRow& row) {
    Row& r = rows.emplace_back();
    r.file = row.file;
    if (row.asset) {
      r.names_asset = true;
      r.asset = *row.asset;
      ranges.first_asset = any_asset ? std::min(ranges.first_asset, r.asset) : r.asset;
      ranges.last_asset = any_asset ? std::max(ranges.last_asset, r.asset) : r.asset;
      any_asset = true;
    }
    if (auto key = row.content_key; key && !key->empty()) r.has_content = true, r.content = hash_of(*key);
    if (auto lat = row.lat) r.has_lat = true, r.lat = *lat;
    if (auto lon = row.lon) r.has_lon = true, r.lon = *lon;
    if (auto date = row.best_date) r.year = year16(*date);
  });
  if (!read) return read;
  // The files index gives the rows source by source; the other tables are met in id order.
  auto by_file = [](const Row& a, const Row& b) { return a.file < b.file; };
  if (!std::is_sorted(rows.begin(), rows.end(), by_file)) std::sort(rows.begin(), rows.end(), by_file);
  if (!rows.empty()) ranges.first_file = rows.front().file, ranges.last_file = rows.back().file;
  return {};
}

// Runs `sql` (rows in ascending order of their first column, a file id, within the
// photos' range) and calls `hit(row, statement)` for each result row of a photo's id.
template <class F>
Status merge_by_file(db::Connection& conn, const char* sql, const Ranges& ranges, RowList& rows, F&& hit) {
  auto st = conn.prepare(sql);
  if (!st) return fail(st.error());
  st->bind(2, ranges.first_file).bind(3, ranges.last_file);
  std::size_t at = 0;
  return st->each_row([&](sqlite::Statement& row) {
    const std::int64_t id = row.int64_or_zero(0);
    while (at < rows.size() && rows[at].file < id) ++at;
    if (at < rows.size() && rows[at].file == id) hit(rows[at], row);
  });
}

// The asset keys: the primary file of the asset a file names, else the file itself.
Status resolve_assets(db::Connection& conn, const Ranges& ranges, RowList& rows) {
  Big<std::pair<std::int64_t, std::int64_t>> primaries;  // asset id, primary file, ascending
  if (ranges.first_asset <= ranges.last_asset) {
    auto st = conn.prepare(kAssetsSql);
    if (!st) return fail(st.error());
    st->bind(4, ranges.first_asset).bind(5, ranges.last_asset);
    auto read = st->each_row([&](sqlite::Statement& row) {
      if (auto primary = row.int64(1)) primaries.emplace_back(row.int64_or_zero(0), *primary);
    });
    if (!read) return read;
  }
  // The asset ids of one job are mostly dense: a direct table then, else a binary search.
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
  Big<std::int64_t> direct;
  if (!primaries.empty()) {
    const auto span = static_cast<std::uint64_t>(ranges.last_asset) - static_cast<std::uint64_t>(ranges.first_asset);
    if (span < 4 * primaries.size() + 65536) {
      direct.assign(span + 1, kNone);
      for (auto [id, primary] : primaries) direct[static_cast<std::size_t>(id - ranges.first_asset)] = primary;
    }
  }
  for (Row& r : rows) {
    const std::int64_t asset = r.asset;
    r.asset = r.file;
    if (!r.names_asset || primaries.empty()) continue;
    if (!direct.empty()) {
      if (std::int64_t p = direct[static_cast<std::size_t>(asset - ranges.first_asset)]; p != kNone) r.asset = p;
      continue;
    }
    auto it = std::lower_bound(primaries.begin(), primaries.end(), asset,
                               [](const auto& e, std::int64_t id) { return e.first < id; });
    if (it != primaries.end() && it->first == asset) r.asset = it->second;
  }
  return {};
}

// Every photo of the job with its asset key, content, place and year, in file-id order.
Result<RowList> read_rows(db::Connection& conn, std::int64_t job_id) {
  RowList rows;
  Ranges ranges;
  if (auto st = read_files(conn, job_id, rows, ranges); !st) return fail(st.error());
  std::size_t at = 0;
  auto not_kept = db::for_each_not_kept_file(conn, ranges.first_file, ranges.last_file, [&](std::int64_t id) {
    while (at < rows.size() && rows[at].file < id) ++at;
    if (at < rows.size() && rows[at].file == id) rows[at].left_out = true;
  });
  if (!not_kept) return fail(not_kept.error());
  auto leave_out = [](Row& r, const sqlite::Statement&) { r.left_out = true; };
  if (auto st = merge_by_file(conn, kSetAsideSql, ranges, rows, leave_out); !st) return fail(st.error());
  auto repaired = merge_by_file(conn, kRepairedSql, ranges, rows, [](Row& r, const sqlite::Statement& row) {
    if (auto date = row.text_view(1)) r.year = year16(*date);
    if (auto lat = row.real(2)) r.has_lat = true, r.lat = *lat;
    if (auto lon = row.real(3)) r.has_lon = true, r.lon = *lon;
  });
  if (!repaired) return fail(repaired.error());
  const Row* last_matched = nullptr;
  auto sidecars = merge_by_file(conn, kSidecarsSql, ranges, rows, [&](Row& r, const sqlite::Statement& row) {
    if (last_matched == &r) return;  // a later sidecar of the same file
    last_matched = &r;
    // The statement reads only sidecars with a latitude.
    if (!r.has_lat) r.has_lat = true, r.lat = row.real(1).value_or(0);
    if (r.has_lon) return;
    if (auto lon = row.real(2)) r.has_lon = true, r.lon = *lon;
  });
  if (!sidecars) return fail(sidecars.error());
  if (auto st = resolve_assets(conn, ranges, rows); !st) return fail(st.error());   return rows;
}

bool placed(const Row& r) {
  return has_place(r.has_lat ? std::optional(r.lat) : std::nullopt, r.has_lon ? std::optional(r.lon) : std::nullopt);
}

// Half-degree cell centres to three decimals, halves away from zero.
double cell_centre(std::int64_t i) { return std::round((static_cast<double>(i) + 0.5) * kCellDeg * 1000) / 1000; }

Result<LifeMap> map_of(db::Connection& conn, std::int64_t job_id, std::optional<std::int32_t> year) {
  auto read = read_rows(conn, job_id);
  if (!read) return fail(read.error());
  const RowList& rows = *read;
  LifeMap map;
  map.year = year;
  // The counted files in asset order (asset key, then file id). They usually come so
  // already; when not, their numbers are sorted rather than the rows.
  LU_ASSERT(rows.size() < UINT32_MAX);
  Big<std::uint32_t> order;
  order.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!rows[i].left_out) order.push_back(static_cast<std::uint32_t>(i));
  auto by_asset = [&](std::uint32_t a, std::uint32_t b) {
    return rows[a].asset != rows[b].asset ? rows[a].asset < rows[b].asset : rows[a].file < rows[b].file;
  };
  if (!std::is_sorted(order.begin(), order.end(), by_asset)) std::sort(order.begin(), order.end(), by_asset);

   // Years are four digits, at least 1801: a table by year.
  std::vector<std::uint64_t> years(10000, 0);
  KeyTable<std::uint64_t> cells;
  KeyTable<std::uint32_t> spots;  // the row of the first photo met at each spot
  // At most one content key an asset: its first file's.
  std::size_t firsts_with_content = 0;
  for (std::size_t i = 0; i < order.size(); ++i)
    if ((i == 0 || rows[order[i]].asset != rows[order[i - 1]].asset) && rows[order[i]].has_content) ++firsts_with_content;
  ContentKeys contents(conn, rows, firsts_with_content);
  auto in_filter = [&](std::int32_t y) { return !year || (y != 0 && y == *year); };
  // One photo per asset, its first file deciding whether it counts: not when its content
  // was counted already under an earlier asset.
  for (std::size_t i = 0; i < order.size();) {
    const std::uint32_t first_row = order[i];
    const Row& first = rows[first_row];
    std::size_t end = i + 1;
    while (end < order.size() && rows[order[end]].asset == first.asset) ++end;
    if (first.has_content) {
      auto fresh = contents.insert(first_row);
      if (!fresh) return fail(fresh.error());
      if (!*fresh) {
        i = end;
        continue;
      }
    }
    // The first file with a place lends it to the asset (a Live Photo's video often
    // carries the GPS the still lacks), with that file's year.
    std::optional<std::uint32_t> place;
    for (std::size_t j = i; j < end && !place; ++j)
      if (placed(rows[order[j]])) place = order[j];
    i = end;
    const Row* p = place ? &rows[*place] : nullptr;
    if (p && p->year) ++years[static_cast<std::size_t>(p->year)];
    if (in_filter(p ? p->year : first.year)) ++map.photos_total;
    if (!p || !in_filter(p->year)) continue;
    ++map.photos_with_place;
    ++cells.get(pair_key(static_cast<std::int64_t>(std::floor(p->lat * 2)), static_cast<std::int64_t>(std::floor(p->lon * 2))),
                [] { return std::uint64_t{0}; });
    spots.get(pair_key(std::llround(p->lat * 100), std::llround(p->lon * 100)), [&] { return *place; });
  }
  for (std::size_t y = 0; y < years.size(); ++y)
    if (years[y]) map.years.push_back({static_cast<std::int32_t>(y), years[y]});
  map.points.reserve(cells.size());
  cells.each([&](std::uint64_t key, std::uint64_t n) {
    auto i = static_cast<std::int32_t>(key >> 32), j = static_cast<std::int32_t>(key & 0xFFFFFFFFu);
    map.points.push_back({cell_centre(i), cell_centre(j), n});
  });
  std::sort(map.points.begin(), map.points.end(), [](const LifePoint& a, const LifePoint& b) {
    if (a.count != b.count) return a.count > b.count;
    if (auto c = std::strong_order(a.lat, b.lat); c != 0) return c < 0;
    return std::strong_order(a.lon, b.lon) < 0;
  });
  // A spot is named after the position of the first photo met there. Places are
  // compared by their texts only once each: two records of the table may share a
  // country and name.
  Big<std::uint32_t> firsts;
  firsts.reserve(spots.size());
  spots.each([&](std::uint64_t, std::uint32_t row) { firsts.push_back(row); });
  // The lookups are independent and the places a set: they run on every core.
  tbb::enumerable_thread_specific<std::vector<const geo::Place*>> found;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, firsts.size(), 1024), [&](const auto& range) {
    auto& mine = found.local();
    for (std::size_t k = range.begin(); k != range.end(); ++k)
      if (const geo::Place* p = geo::nearest_place(rows[firsts[k]].lat, rows[firsts[k]].lon)) mine.push_back(p);
  });
  std::vector<const geo::Place*> named;
  for (const auto& mine : found) named.insert(named.end(), mine.begin(), mine.end());
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  std::set<std::string> countries;
  std::set<std::pair<std::string, std::string>> cities;
  for (const geo::Place* p : named) {
    if (!p->country.empty()) countries.insert(p->country);
    cities.emplace(p->country, p->name);
  }
  map.countries = countries.size();
  map.country_codes.assign(countries.begin(), countries.end());
  map.cities = cities.size();   return map;
}

}  // namespace

std::vector<std::string_view> read_sql() {
  const db::MapFileStatements files = db::map_file_statements();
  return {files.shape, files.all_files, files.not_kept, kSetAsideSql, kRepairedSql, kSidecarsSql, kAssetsSql};
}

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
  // The sidecar read runs by matched file: without this index it is a scan of every
  // sidecar.
  if (auto idx = takeout::ensure_match_index(conn); !idx) return fail(idx.error());
  // The reads, and the content keys read again, see one state of the database; a read
  // transaction the caller holds already is that state.
  auto snapshot = sqlite::Transaction::snapshot(conn);
  if (!snapshot) return fail(snapshot.error());
  return map_of(conn, job_id, year);
}

std::string_view world_outline() {
  std::string_view text = embedded_world_outline();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

}  // namespace lu::lifemap
