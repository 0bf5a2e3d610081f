// The life map reads its tables one by one and joins them itself. These tests hold it to
// the map that one joined statement gives, computed row by row in asset order, over
// varied jobs: files of several sources and of another job with interleaved ids, assets
// whose primary is a later file or missing, shared content keys, repaired dates and
// places, Takeout sidecars, ledger outcomes, set-aside files and placeholders.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/cards/lifemap.hpp"
#include "core/organize/geo.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/cards.hpp"
#include "support/jobdb.hpp"

namespace lu::lifemap {
namespace {

// The photos as one statement reads them, in asset order.
constexpr const char* kJoinedSql =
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
  double lat, lon;
  std::optional<std::int32_t> year;
};
struct Entry {
  std::optional<Place> place;
  std::optional<std::int32_t> year;
};

// The map from the joined statement, one row at a time, with ordered containers only.
LifeMap joined_map(db::Connection& conn, std::int64_t job, std::optional<std::int32_t> year) {
  auto st = conn.prepare(kJoinedSql);
  if (!st) throw std::runtime_error(st.error().text);
  st->bind_all(job);
  std::vector<Entry> entries;
  std::map<std::int64_t, std::size_t> entry_of;
  std::set<std::int64_t> seen;
  std::set<std::string> contents;
  auto read = st->each_row([&](sqlite::Statement& row) {
    std::int64_t asset = *row.int64(0);
    std::optional<std::string> content = row.text(1);
    auto lat = row.real(2), lon = row.real(3);
    auto date = row.text(4);
    std::optional<std::int32_t> y = date ? year_of(*date) : std::nullopt;
    std::optional<Place> place;
    if (has_place(lat, lon)) place = Place{*lat, *lon, y};
    if (auto it = entry_of.find(asset); it != entry_of.end()) {
      if (!entries[it->second].place && place) entries[it->second].place = place;
      return;
    }
    if (seen.count(asset)) return;
    seen.insert(asset);
    if (content && !content->empty() && !contents.insert(*content).second) return;
    entry_of[asset] = entries.size();
    entries.push_back({place, y});
  });
  if (!read) throw std::runtime_error(read.error().text);
  LifeMap map;
  map.year = year;
  std::map<std::int32_t, std::uint64_t> years;
  std::map<std::pair<std::int64_t, std::int64_t>, std::uint64_t> cells;
  std::map<std::pair<std::int64_t, std::int64_t>, const geo::Place*> spots;
  std::set<std::string> countries;
  std::set<std::pair<std::string, std::string>> cities;
  for (const Entry& e : entries) {
    if (e.place && e.place->year) ++years[*e.place->year];
    auto entry_year = e.place ? e.place->year : e.year;
    if (!year || entry_year == year) ++map.photos_total;
    if (!e.place || (year && e.place->year != year)) continue;
    ++map.photos_with_place;
    const Place& p = *e.place;
    ++cells[{static_cast<std::int64_t>(std::floor(p.lat * 2)), static_cast<std::int64_t>(std::floor(p.lon * 2))}];
    std::pair<std::int64_t, std::int64_t> spot{std::llround(p.lat * 100), std::llround(p.lon * 100)};
    if (!spots.count(spot)) spots[spot] = geo::nearest_place(p.lat, p.lon);
    if (const geo::Place* named = spots[spot]) {
      if (!named->country.empty()) countries.insert(named->country);
      cities.emplace(named->country, named->name);
    }
  }
  for (auto [y, n] : years) map.years.push_back({y, n});
  auto centre = [](std::int64_t i) { return std::round((static_cast<double>(i) + 0.5) * 0.5 * 1000) / 1000; };
  for (auto [cell, n] : cells) map.points.push_back({centre(cell.first), centre(cell.second), n});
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

// A job of `files` rows drawn from `seed`, with a second job's files interleaved.
struct VariedJob {
  test::JobDb db;
  std::int64_t other_job = 0;
  std::mt19937 rng;

  // One file in `other_share` is the other job's (none with 0).
  VariedJob(unsigned seed, int files, int other_share = 8) : rng(seed) {
    db.exec("INSERT INTO jobs(name, created_at) VALUES ('other', 0)");
    other_job = db.conn.last_insert_rowid();
    std::vector<std::int64_t> sources = {db.add_source("/a"), db.add_source("/b"), db.add_source("/c")};
    db.exec(("INSERT INTO sources(job_id, kind, path) VALUES (" + std::to_string(other_job) + ", 'folder', '/x')").c_str());
    const std::int64_t other_source = db.conn.last_insert_rowid();
    auto file = db.conn.prepare(
        "INSERT INTO files(job_id, source_id, rel_path, size, mtime, blake3, light_key, kind, ext, best_date, gps_lat,"
        " gps_lon, is_placeholder) VALUES (?1, ?2, ?3, 1, 0, ?4, ?5, ?6, 'jpg', ?7, ?8, ?9, ?10)");
    if (!file) throw std::runtime_error(file.error().text);
    std::vector<std::int64_t> mine;
    for (int i = 0; i < files; ++i) {
      const bool other = other_share && pick(other_share) == 0;
      const std::int64_t job = other ? other_job : db.job;
      const std::int64_t source = other ? other_source : sources[pick(3)];
      auto [lat, lon] = position();
      file->bind_all(job, source, "f" + std::to_string(i), blake3(), light_key(), kind(), date(), lat, lon,
                     pick(12) == 0 ? 1 : 0);
      if (auto r = file->run(); !r) throw std::runtime_error(r.error().text);
      const std::int64_t id = db.conn.last_insert_rowid();
      if (!other) mine.push_back(id);
      side_rows(id, other ? other_job : db.job);
    }
    assets(mine);
  }

  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }
  std::string opt(std::optional<double> v) { return v ? num(*v) : "NULL"; }
  void exec(const std::string& sql) { db.exec(sql.c_str()); }

  // Spots near a few towns, some 300 m apart, and the positions that are no place.
  std::pair<std::optional<double>, std::optional<double>> position() {
    static const std::pair<double, double> towns[] = {{48.85, 2.35},   {-33.9, 151.2}, {35.68, 139.69}, {40.71, -74.0},
                                                      {-22.9, -43.2},  {0.0, 10.0},    {64.13, -21.9},  {48.853, 2.347},
                                                      {-0.2, -78.5},   {51.5, -0.12}};
    switch (pick(12)) {
      case 0: return {std::nullopt, std::nullopt};
      case 1: return {0.0, 0.0};
      case 2: return {45.0, std::nullopt};
      case 3: return {95.0, 10.0};
      default: {
        auto [lat, lon] = towns[pick(10)];
        return {lat + pick(40) / 1000.0, lon - pick(40) / 1000.0};
      }
    }
  }
  // A few shared contents among unique ones; empty and missing keys.
  std::optional<std::string> blake3() {
    switch (pick(10)) {
      case 0: return std::nullopt;
      case 1: return std::string();
      case 2:
      case 3: return std::string(64, "0123456789abcdef"[pick(6)]);
      default: return std::string(60, 'f') + std::to_string(1000 + pick(1 << 20) % 9000);
    }
  }
  std::optional<std::string> light_key() {
    if (pick(2)) return std::nullopt;
    return pick(2) ? std::string("t") + std::string(64, "ab"[pick(2)]) : std::string();
  }
  std::string kind() {
    static const char* kinds[] = {"photo", "photo", "photo", "video", "video", "sidecar", "other"};
    return kinds[pick(7)];
  }
  std::optional<std::string> date() {
    static const char* dates[] = {"2019:06:01 10:00:00", "2018-01-01", "2020:12:31", "1800-05-05", "1801",
                                  "180",                 "2021\x80",   "2019\xC3\xA9", "ab12"};
    if (pick(9) == 0) return std::nullopt;
    return dates[pick(9)];
  }

  void side_rows(std::int64_t id, std::int64_t job) {
    const std::string ids = std::to_string(id), jobs = std::to_string(job);
    static const char* outcomes[] = {"kept", "duplicate", "failed"};
    if (pick(3) == 0) exec("INSERT INTO ledger(job_id, file_id, outcome) VALUES (" + jobs + ", " + ids + ", '" + outcomes[pick(3)] + "')");
    if (pick(15) == 0) exec("INSERT INTO apply_set_aside(file_id, job_id, primary_file_id) VALUES (" + ids + ", " + jobs + ", " + ids + ")");
    if (pick(4) == 0) {
      auto [lat, lon] = position();
      std::optional<std::string> date = pick(3) ? std::optional<std::string>("2016:02:02") : std::nullopt;
      exec("INSERT INTO date_effective(file_id, job_id, date, precision, fixes, gps_lat, gps_lon) VALUES (" + ids + ", " + jobs + ", " +
           (date ? "'" + *date + "'" : std::string("NULL")) + ", 'day', '[]', " + opt(lat) + ", " + opt(lon) + ")");
    }
    const int sidecars = pick(6) == 0 ? 1 + pick(3) : 0;
    // Takeout copies usually lost their own position to the sidecar.
    if (sidecars && pick(2)) exec("UPDATE files SET gps_lat=NULL, gps_lon=NULL WHERE id=" + ids);
    for (int n = sidecars; n > 0; --n) {
      auto [lat, lon] = position();
      if (pick(4) == 0) lon.reset();  // the first such sidecar still decides: no longitude
      exec("INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext) SELECT " + jobs +
           ", source_id, rel_path || '." + std::to_string(n) + ".json', 1, 0, 'sidecar', 'json' FROM files WHERE id=" + ids);
      const std::string json = std::to_string(db.conn.last_insert_rowid());
      exec("INSERT INTO sidecars(job_id, file_id, album_dir, json_name, geo_lat, geo_lon, matched_file_id) VALUES (" + jobs + ", " +
           json + ", '', 'x.json', " + opt(lat) + ", " + opt(lon) + ", " + ids + ")");
    }
  }

  // Pairs and triples of the job's files as assets, their primary any member or a file
  // outside them; a few files name an asset that does not exist.
  void assets(std::vector<std::int64_t> ids) {
    std::shuffle(ids.begin(), ids.end(), rng);
    std::size_t i = 0;
    while (i + 3 <= ids.size()) {
      const std::size_t n = 2 + pick(2);
      std::int64_t primary = pick(6) == 0 ? ids[(i + 7) % ids.size()] : ids[i + pick(static_cast<int>(n))];
      exec("INSERT INTO assets(job_id, kind, primary_file_id, rule, members) VALUES (" + std::to_string(db.job) + ", 'live', " +
           std::to_string(primary) + ", 'live', " + std::to_string(n) + ")");
      const std::string asset = std::to_string(db.conn.last_insert_rowid());
      for (std::size_t k = i; k < i + n; ++k) exec("UPDATE files SET asset_id=" + asset + " WHERE id=" + std::to_string(ids[k]));
      i += n + pick(3);
    }
    for (; i < ids.size(); i += 5) exec("UPDATE files SET asset_id=987654 WHERE id=" + std::to_string(ids[i]));
  }
};

// Seeds 1 to 5 mix in another job's files, so the job's index is read; seeds 6 and 7
// hold the job alone, so the table is read along its ids.
TEST(LifeMapReads, AgreeWithTheJoinedStatementOnVariedJobs) {
  const std::optional<std::int32_t> years[] = {std::nullopt, 2019, 2018, 2016, 1801, 2021, 0, 2030};
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
    VariedJob job(seed, 400, seed <= 5 ? 8 : 0);
    ASSERT_GT(job.db.scalar(("SELECT count(*) FROM files WHERE job_id=" + std::to_string(job.db.job)).c_str()), 300);
    for (auto year : years) {
      auto ours = build_life_map(job.db.conn, job.db.job, year);
      ASSERT_TRUE(ours) << ours.error().text;
      const LifeMap expected = joined_map(job.db.conn, job.db.job, year);
      EXPECT_EQ(app::page_json(*ours).dump(), app::page_json(expected).dump()) << "seed " << seed << " year " << year.value_or(-1);
    }
    // The other job's map, from the same tables.
    auto other = build_life_map(job.db.conn, job.other_job, std::nullopt);
    ASSERT_TRUE(other) << other.error().text;
    EXPECT_EQ(app::page_json(*other).dump(), app::page_json(joined_map(job.db.conn, job.other_job, std::nullopt)).dump()) << "seed " << seed;
  }
}

// Inside the caller's own transaction the map reads what that transaction sees, and the
// transaction stays open.
TEST(LifeMapReads, RunInsideTheCallersTransaction) {
  VariedJob job(9, 120);
  auto before = build_life_map(job.db.conn, job.db.job, std::nullopt);
  ASSERT_TRUE(before);
  job.db.exec("BEGIN");
  job.db.exec("DELETE FROM ledger");
  job.db.exec("DELETE FROM apply_set_aside");
  auto inside = build_life_map(job.db.conn, job.db.job, std::nullopt);
  ASSERT_TRUE(inside) << inside.error().text;
  EXPECT_TRUE(job.db.conn.in_transaction());
  EXPECT_EQ(app::page_json(*inside).dump(), app::page_json(joined_map(job.db.conn, job.db.job, std::nullopt)).dump());
  EXPECT_GE(inside->photos_total, before->photos_total);
  job.db.exec("ROLLBACK");
  auto after = build_life_map(job.db.conn, job.db.job, std::nullopt);
  ASSERT_TRUE(after);
  EXPECT_EQ(app::page_json(*after).dump(), app::page_json(*before).dump());
  EXPECT_FALSE(job.db.conn.in_transaction());
}

// A failing read leaves no transaction of the build's own behind.
TEST(LifeMapReads, AFailedReadEndsItsTransaction) {
  VariedJob job(11, 60);
  job.db.exec("DROP TABLE date_effective");
  EXPECT_FALSE(build_life_map(job.db.conn, job.db.job, std::nullopt));
  EXPECT_FALSE(job.db.conn.in_transaction());
}

}  // namespace
}  // namespace lu::lifemap
