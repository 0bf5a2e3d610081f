#include "core/cards/lifemap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <string>

#include "src/commands/page_json.hpp"
#include "src/records/cards.hpp"
#include "support/jobdb.hpp"
#include "support/media_rows.hpp"

namespace lu::lifemap {
namespace {

using test::add_media;
using test::key;
using test::MediaRow;

struct LifeMapDb : ::testing::Test {
  test::JobDb db;
  std::int64_t src = db.add_source("/photos");

  std::int64_t photo(std::string rel, std::optional<double> lat, std::optional<double> lon,
                     std::optional<std::string> date = "2019:06:01 10:00:00", std::optional<std::string> content = {}) {
    MediaRow r;
    r.source = src;
    r.rel = std::move(rel);
    r.gps_lat = lat;
    r.gps_lon = lon;
    r.best_date = std::move(date);
    r.blake3 = content;
    return add_media(db, r);
  }
  // Makes the files one asset whose primary is the first.
  void asset(std::initializer_list<std::int64_t> files) {
    std::int64_t primary = *files.begin();
    db.exec(("INSERT INTO assets(job_id, kind, primary_file_id, rule, members) VALUES (" + std::to_string(db.job) +
             ", 'live', " + std::to_string(primary) + ", 'live', " + std::to_string(files.size()) + ")")
                .c_str());
    auto id = db.conn.last_insert_rowid();
    for (auto f : files) db.exec(("UPDATE files SET asset_id=" + std::to_string(id) + " WHERE id=" + std::to_string(f)).c_str());
  }
  LifeMap build(std::optional<std::int32_t> year = {}) {
    auto map = build_life_map(db.conn, db.job, year);
    EXPECT_TRUE(map) << map.error().text;
    return map ? *map : LifeMap{};
  }
};

TEST(LifeMapRules, YearOfADateText) {
  struct Case {
    std::string date;
    std::optional<std::int32_t> year;
  } cases[] = {
      {"2019:06:01 10:00:00", 2019}, {"1801-01-01", 1801}, {"1800-12-31", std::nullopt},
      {"180", std::nullopt},         {"2019", 2019},       {"20a9-01-01", std::nullopt},
      {"2019\x80", std::nullopt},    {"2019\xC3\xA9", 2019}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(year_of(c.date), c.year) << c.date;
}

TEST(LifeMapRules, WhichPositionsArePlaces) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    std::optional<double> lat, lon;
    bool placed;
  } cases[] = {
      {0, 0, false},     {0, 10, true},     {10, 0, true},       {90, 180, true},   {-90, -180, true},
      {90.01, 0, false}, {0, -180.5, false}, {nan, 10, false},   {10, inf, false},  {std::nullopt, 10, false},
      {10, std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(has_place(c.lat, c.lon), c.placed) << c.lat.value_or(-999) << "," << c.lon.value_or(-999);
}

TEST_F(LifeMapDb, AnEmptyJobHasNoPointsAndZeroCounts) {
  for (std::optional<std::int32_t> year : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{2019}}) {
    auto map = build(year);
    EXPECT_EQ(map.year, year);
    EXPECT_TRUE(map.points.empty());
    EXPECT_EQ(map.photos_with_place + map.photos_total + map.countries + map.cities, 0u);
    EXPECT_TRUE(map.country_codes.empty());
    EXPECT_TRUE(map.years.empty());
    EXPECT_EQ(map.cell_deg, 0.5);
    EXPECT_EQ(app::page_json(map).dump(),
              std::string(R"({"year":)") + (year ? "2019" : "null") +
                  R"(,"points":[],"photos_with_place":0,"photos_total":0,"countries":0,"cities":0,"country_codes":[],"years":[],"cell_deg":0.5})");
  }
}

TEST_F(LifeMapDb, PhotosFallIntoHalfDegreeCellsNamedByTheirPlace) {
  photo("paris.jpg", 48.85, 2.35);
  photo("sydney1.jpg", -33.9, 151.2);
  photo("sydney2.jpg", -33.8, 151.1);  // the same cell (-68, 302)
  photo("null-island.jpg", 0, 0);      // a missing position written as zeros
  photo("sea.jpg", 0, 10);
  auto map = build();
  ASSERT_EQ(map.points.size(), 3u);
  // Most photos first, then by latitude.
  EXPECT_EQ(map.points[0].lat, -33.75);
  EXPECT_EQ(map.points[0].lon, 151.25);
  EXPECT_EQ(map.points[0].count, 2u);
  EXPECT_EQ(map.points[1].lat, 0.25);
  EXPECT_EQ(map.points[1].lon, 10.25);
  EXPECT_EQ(map.points[2].lat, 48.75);
  EXPECT_EQ(map.points[2].lon, 2.25);
  EXPECT_EQ(map.photos_with_place, 4u);
  EXPECT_EQ(map.photos_total, 5u);
  // 0, 10 lies off the coast of Gabon.
  EXPECT_EQ(map.country_codes, (std::vector<std::string>{"AU", "FR", "GA"}));
  EXPECT_EQ(map.countries, 3u);
  EXPECT_GE(map.cities, 3u);  // the two Sydney spots may name two suburbs
  ASSERT_EQ(map.years.size(), 1u);
  EXPECT_EQ(map.years[0].year, 2019);
  EXPECT_EQ(map.years[0].count, 4u);
  EXPECT_EQ(app::page_json(map)["points"][2].dump(), R"({"lat":48.75,"lon":2.25,"count":1})");
}

// The table of content keys is sized from the number of photos: at every count where one
// and a half slots per photo is a power of two or just past one, the map still builds.
TEST(LifeMapSizes, EveryCountOfPhotosAroundTheTableBoundaries) {
  for (std::size_t n : {10u, 11u, 12u, 21u, 22u, 42u, 43u, 44u, 171u}) {
    SCOPED_TRACE(n);
    test::JobDb db;
    const std::int64_t src = db.add_source("/photos");
    db.exec("BEGIN");
    for (std::size_t i = 0; i < n; ++i) {
      MediaRow r;
      r.source = src;
      r.rel = std::to_string(i) + ".jpg";
      r.gps_lat = 48.85;
      r.gps_lon = 2.35;
      r.best_date = "2019:06:01 10:00:00";
      char tag[17];
      std::snprintf(tag, sizeof tag, "%016zx", i);
      r.blake3 = key(tag);
      add_media(db, r);
    }
    db.exec("COMMIT");
    auto map = build_life_map(db.conn, db.job, std::nullopt);
    ASSERT_TRUE(map) << map.error().text;
    EXPECT_EQ(map->photos_with_place, n);
  }
}

TEST_F(LifeMapDb, OnePhotoInParis) {
  photo("paris.jpg", 48.85, 2.35);
  auto map = build();
  ASSERT_EQ(map.points.size(), 1u);
  EXPECT_EQ(map.points[0].lat, 48.75);
  EXPECT_EQ(map.points[0].lon, 2.25);
  EXPECT_EQ(map.photos_with_place, 1u);
  EXPECT_EQ(map.countries, 1u);
  EXPECT_EQ(map.cities, 1u);
  EXPECT_EQ(map.country_codes, std::vector<std::string>{"FR"});
}

TEST_F(LifeMapDb, AnAssetCountsOnceAndTakesTheFirstPlaceAnyOfItsFilesHas) {
  auto still = photo("live.heic", std::nullopt, std::nullopt);
  auto video = photo("live.mov", 48.85, 2.35);
  asset({still, video});
  auto map = build();
  EXPECT_EQ(map.photos_total, 1u);
  EXPECT_EQ(map.photos_with_place, 1u);
  ASSERT_EQ(map.points.size(), 1u);
  EXPECT_EQ(map.points[0].lat, 48.75);
}

// Rows do not come from the database in asset order: an asset whose first file has the
// lowest id may have a later file as its primary. Its files still count as one photo,
// its first file (by id) still decides by its content, and assets still meet in the
// order of their keys.
TEST_F(LifeMapDb, FilesOutOfAssetOrderStillCountByAssetAndFirstFile) {
  auto still = photo("still.heic", std::nullopt, std::nullopt, "2018:01:01", key("aa"));  // id 1
  photo("sydney.jpg", -33.9, 151.2, "2019:01:01", key("bb"));                             // id 2, asset key 2
  auto video = photo("still.mov", 48.85, 2.35, "2020:01:01", key("bb"));                  // id 3
  asset({video, still});  // asset key 3: the still (id 1) is its first file
  photo("copy.jpg", 10, 10, "2021:01:01", key("aa"));  // key 4: the still's content, counted already
  auto map = build();
  EXPECT_EQ(map.photos_total, 2u);
  EXPECT_EQ(map.photos_with_place, 2u);
  ASSERT_EQ(map.points.size(), 2u);
  EXPECT_EQ(map.points[0].lat, -33.75);  // equal counts: south first
  EXPECT_EQ(map.points[1].lat, 48.75);   // the asset takes its video's place
  ASSERT_EQ(map.years.size(), 2u);
  EXPECT_EQ(map.years[1].year, 2020);  // with the year of the file the place came from
  EXPECT_EQ(build(2018).photos_total, 0u);
}

TEST_F(LifeMapDb, IdenticalContentInTwoAssetsCountsOnlyTheFirst) {
  photo("a.jpg", 48.85, 2.35, "2019:01:01", key("aa"));
  photo("copy/a.jpg", -33.9, 151.2, "2019:01:01", key("aa"));
  auto map = build();
  EXPECT_EQ(map.photos_total, 1u);
  ASSERT_EQ(map.points.size(), 1u);
  EXPECT_EQ(map.points[0].lat, 48.75);
}

TEST_F(LifeMapDb, OnlyKeptPhotosAndVideosOutsideTheSetAsideCount) {
  photo("kept.jpg", 48.85, 2.35);
  MediaRow dup{.source = src, .rel = "dup.jpg", .gps_lat = 10.0, .gps_lon = 10.0, .outcome = "duplicate"};
  add_media(db, dup);
  MediaRow cloud{.source = src, .rel = "cloud.jpg", .gps_lat = 11.0, .gps_lon = 11.0, .placeholder = true};
  add_media(db, cloud);
  MediaRow doc{.source = src, .rel = "notes.txt", .kind = "other", .gps_lat = 12.0, .gps_lon = 12.0};
  add_media(db, doc);
  auto aside = photo("aside.jpg", 13, 13);
  db.exec(("INSERT INTO apply_set_aside(file_id, job_id, primary_file_id) VALUES (" + std::to_string(aside) + ", " +
           std::to_string(db.job) + ", 1)")
              .c_str());
  MediaRow kept_ledger{.source = src, .rel = "kept2.mp4", .gps_lat = -33.9, .gps_lon = 151.2, .outcome = "kept"};
  add_media(db, kept_ledger);
  auto map = build();
  EXPECT_EQ(map.photos_total, 2u);
  EXPECT_EQ(map.country_codes, (std::vector<std::string>{"AU", "FR"}));
}

TEST_F(LifeMapDb, RepairedPlaceAndDateComeFirstThenTheFileThenATakeoutSidecar) {
  auto repaired = photo("repaired.jpg", 10, 10, "2001:01:01");
  db.exec(("INSERT INTO date_effective(file_id, job_id, date, precision, fixes, gps_lat, gps_lon) VALUES (" +
           std::to_string(repaired) + ", " + std::to_string(db.job) + ", '2005-05-05', 'day', '[]', 48.85, 2.35)")
              .c_str());
  auto from_json = photo("takeout.jpg", std::nullopt, std::nullopt, "2007:01:01");
  // Two matched sidecars: one at 0,0 (no position) and then a real one.
  for (const char* pos : {"0, 0", "-33.9, 151.2"}) {
    db.exec(("INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext) VALUES (" + std::to_string(db.job) +
             ", " + std::to_string(src) + ", 'x" + pos + ".json', 1, 0, 'sidecar', 'json')")
                .c_str());
    auto json = db.conn.last_insert_rowid();
    db.exec(("INSERT INTO sidecars(job_id, file_id, album_dir, json_name, geo_lat, geo_lon, matched_file_id) VALUES (" +
             std::to_string(db.job) + ", " + std::to_string(json) + ", '', 'x.json', " + pos + ", " +
             std::to_string(from_json) + ")")
                .c_str());
  }
  auto map = build();
  EXPECT_EQ(map.photos_with_place, 2u);
  EXPECT_EQ(map.country_codes, (std::vector<std::string>{"AU", "FR"}));
  ASSERT_EQ(map.years.size(), 2u);
  EXPECT_EQ(map.years[0].year, 2005);
  EXPECT_EQ(map.years[1].year, 2007);
}

TEST_F(LifeMapDb, AYearFilterNarrowsPlacesAndTotalsButListsEveryYear) {
  photo("2019-paris.jpg", 48.85, 2.35, "2019:05:01");
  photo("2019-noplace.jpg", std::nullopt, std::nullopt, "2019:05:02");
  photo("2018-sydney.jpg", -33.9, 151.2, "2018:01:01");
  photo("undated-paris.jpg", 48.85, 2.35, std::nullopt);
  auto map = build(2019);
  EXPECT_EQ(map.year, 2019);
  EXPECT_EQ(map.photos_with_place, 1u);
  EXPECT_EQ(map.photos_total, 2u);
  ASSERT_EQ(map.points.size(), 1u);
  EXPECT_EQ(map.points[0].count, 1u);
  EXPECT_EQ(map.country_codes, std::vector<std::string>{"FR"});
  ASSERT_EQ(map.years.size(), 2u);
  EXPECT_EQ(map.years[0].year, 2018);
  EXPECT_EQ(map.years[1].year, 2019);
  auto all = build();
  EXPECT_EQ(all.photos_total, 4u);
  EXPECT_EQ(all.photos_with_place, 3u);
  EXPECT_EQ(all.points[0].count, 2u);  // the dated and the undated photo in Paris
}

TEST_F(LifeMapDb, ADatabaseErrorEndsTheBuild) {
  db.exec("DROP TABLE apply_set_aside");
  EXPECT_FALSE(build_life_map(db.conn, db.job, std::nullopt));
}

TEST(WorldOutline, IsOneClosedPathInTheFrameWithoutATrailingBreak) {
  std::string_view path = world_outline();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), 'M');
  EXPECT_EQ(path.back(), 'Z');
  EXPECT_EQ(embedded_world_outline().size(), path.size() + 1);
  EXPECT_EQ(embedded_world_outline().back(), '\n');
  EXPECT_EQ(kViewBox, "0 0 360 141");
  // Each subpath: M x y, then L x y for every further point, then Z; numbers with at most
  // one decimal and no ".0"; nothing else between them.
  static const std::regex number(R"((0|[1-9]\d*)(\.[1-9])?)");
  std::size_t rings = 0, points = 0;
  std::size_t i = 0;
  auto read_number = [&]() {
    std::size_t start = i;
    while (i < path.size() && (std::isdigit(static_cast<unsigned char>(path[i])) || path[i] == '.')) ++i;
    std::string n(path.substr(start, i - start));
    EXPECT_TRUE(std::regex_match(n, number)) << n << " at " << start;
    return std::stod(n.empty() ? "0" : n);
  };
  while (i < path.size()) {
    ASSERT_EQ(path[i], 'M') << i;
    std::size_t in_ring = 0;
    double first_x = -1, last_x = -1;
    while (path[i] == 'M' || path[i] == 'L') {
      ASSERT_EQ(path[i], in_ring == 0 ? 'M' : 'L') << i;
      ++i;
      double x = read_number();
      ASSERT_EQ(path[i], ' ') << i;
      ++i;
      double y = read_number();
      EXPECT_LE(x, 360);
      EXPECT_LE(y, 141);
      // An edge from one side of the map to the other would be drawn straight across it
      // (land rings cut at the 180th meridian, as Russia's and Fiji's are).
      if (in_ring > 0) EXPECT_LT(std::abs(x - last_x), 180) << "edge across the map at " << i;
      if (in_ring == 0) first_x = x;
      last_x = x;
      ++in_ring;
    }
    ASSERT_EQ(path[i], 'Z') << i;
    EXPECT_LT(std::abs(first_x - last_x), 180) << "closing edge across the map at " << i;
    ++i;
    EXPECT_GE(in_ring, 3u);
    ++rings;
    points += in_ring;
  }
  // Natural Earth's 1:110m land without Antarctica, simplified: about 120 rings, 3,300 points.
  EXPECT_GT(rings, 100u);
  EXPECT_LT(rings, 130u);
  EXPECT_GT(points, 3000u);
  EXPECT_LT(points, 3700u);
}

}  // namespace
}  // namespace lu::lifemap
