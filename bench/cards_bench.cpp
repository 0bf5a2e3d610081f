// Share-card benchmark. "render OUT_DIR PHOTO_DIR": four 1600-pixel thumbnails turned into
// the collage's pictures as the card commands do the first time they meet a photo
// ("collage <seconds for the four> <peak RSS KiB>"), then each kind and size of card with
// those four photos, rendered to PNG RUNS times (default 5); one line per card
// "card <kind>-<size> <median seconds> <peak RSS KiB of its renders>", and the card's SVG
// left in OUT_DIR/<kind>-<size>.svg so that bench/cards.sh can time rsvg-convert on the
// same document. The life map has CARDS_BENCH_POINTS dots (default 400).
// "lifemap DB FILES": a job database of FILES photos (default 500,000; see make_life_db;
// an existing database is used as it is) and the median seconds of
// lifemap::build_life_map over it, "<files> <seconds> <points> <peak RSS KiB>".
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/corpus.hpp"
#include "core/cards/lifemap.hpp"
#include "core/cards/sharecard.hpp"
#include "core/cards/sharecard_collage.hpp"
#include "core/cards/sharecard_render.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"

using Clock = std::chrono::steady_clock;
using namespace lu;
namespace fs = std::filesystem;

namespace {

// The process's peak resident memory since the last reset_peak(), from /proc.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Starts the peak over at the memory in use now, so that each card reports its own.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int render(const fs::path& out, const fs::path& photo_dir, int runs) {
  fs::create_directories(out);
  fs::create_directories(photo_dir);
  std::mt19937 rng(7);
  std::vector<std::string> thumbnails;
  for (int i = 0; i < 4; ++i) thumbnails.push_back(bench::make_jpeg(1600, 1200, rng, i));
  std::vector<fs::path> photos;
  reset_peak();
  auto made = Clock::now();
  for (std::size_t i = 0; i < thumbnails.size(); ++i) {
    const auto& t = thumbnails[i];
    auto jpeg = sharecard::collage_jpeg({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
    if (!jpeg) return std::fprintf(stderr, "collage_jpeg: %s\n", jpeg.error().text.c_str()), 1;
    fs::path p = photo_dir / ("photo" + std::to_string(i) + ".jpg");
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    photos.push_back(p);
  }
  std::printf("collage %.4f %ld\n", since(made), peak_kib());
  lifemap::LifeMap map;
  // The map's cells scattered between 50 S and 70 N, the most photos in a few of them.
  const char* points_env = std::getenv("CARDS_BENCH_POINTS");
  const int npoints = points_env ? std::atoi(points_env) : 400;
  for (int i = 0; i < npoints; ++i) map.points.push_back({-50.0 + double(rng() % 1200) / 10, -170.0 + double(rng() % 3500) / 10, std::uint64_t(1 + 5000 / (i + 1))});
  map.countries = 31;
  map.cities = 412;
  map.photos_with_place = 48211;
  const char* kinds[] = {"receipt", "certificate", "life_map"};
  for (int k = 0; k < 3; ++k) {
    for (bool wide : {false, true}) {
      sharecard::CardData c;
      c.kind = static_cast<sharecard::CardKind>(k);
      c.wide = wide;
      c.duplicates = 12345;
      c.bytes_back = 25'400'000'000;
      c.files_accounted = 98765;
      c.sources = 4;
      c.savings = sharecard::CardSavings{119.88, "Google One 2 TB"};
      c.issued = "December 15, 2026";
      c.collage = photos;
      if (k == 2) c.life_map = map;
      auto svg = sharecard::build_svg(c);
      if (!svg) return std::fprintf(stderr, "build_svg: %s\n", svg.error().text.c_str()), 1;
      std::string name = std::string(kinds[k]) + (wide ? "-wide" : "-portrait");
      std::ofstream(out / (name + ".svg"), std::ios::binary) << svg->svg;
      std::vector<double> times;
      reset_peak();
      for (int r = 0; r < runs; ++r) {
        auto t = Clock::now();
        auto png = sharecard::render_png(c);
        times.push_back(since(t));
        if (!png) return std::fprintf(stderr, "render_png: %s\n", png.error().text.c_str()), 1;
        if (r == 0) std::ofstream(out / (name + ".png"), std::ios::binary) << png->png;
      }
      std::sort(times.begin(), times.end());
      std::printf("card %s %.4f %ld\n", name.c_str(), times[times.size() / 2], peak_kib());
    }
  }
  return 0;
}

// A job of `files` photos: a third of them the video halves of Live Photo pairs, nine in
// ten placed over 2,000 spots, ten years; every fourth with a repaired date (half of
// those with a repaired place), every fiftieth without a place of its own but with a
// matched Takeout sidecar that has one, every twentieth a duplicate left out by the
// ledger and every hundredth set aside by the build.
int make_life_db(db::Connection& conn, std::int64_t job, std::size_t files) {
  (void)conn.exec("INSERT INTO sources(job_id, kind, path) VALUES (1, 'folder', '/photos')");
  (void)conn.exec("BEGIN");
  auto file = conn.prepare(
      "INSERT INTO files(job_id, source_id, rel_path, size, mtime, blake3, kind, ext, best_date, gps_lat, gps_lon, asset_id) "
      "VALUES (?1, 1, ?2, 1000, 0, ?3, ?4, 'jpg', ?5, ?6, ?7, ?8)");
  auto asset = conn.prepare("INSERT INTO assets(job_id, kind, primary_file_id, rule, members) VALUES (?1, 'live', ?2, 'live', 2)");
  auto ledger = conn.prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (?1, ?2, ?3)");
  auto repaired = conn.prepare(
      "INSERT INTO date_effective(file_id, job_id, date, precision, fixes, gps_lat, gps_lon) VALUES (?1, ?2, ?3, 'second', '[]', ?4, ?5)");
  auto sidecar = conn.prepare(
      "INSERT INTO sidecars(job_id, file_id, album_dir, json_name, geo_lat, geo_lon, matched_file_id) VALUES (?1, ?2, 'a', ?3, ?4, ?5, ?2)");
  auto set_aside = conn.prepare("INSERT INTO apply_set_aside(file_id, job_id, primary_file_id) VALUES (?1, ?2, ?1)");
  std::mt19937_64 rng(11);
  std::vector<std::pair<double, double>> spots;
  for (int i = 0; i < 2000; ++i) spots.push_back({-40.0 + double(rng() % 9000) / 100, -120.0 + double(rng() % 24000) / 100});
  auto near = [&](std::pair<double, double> spot) {
    return std::pair{spot.first + double(rng() % 100) / 1000, spot.second + double(rng() % 100) / 1000};
  };
  char key[65];
  for (std::size_t i = 0; i < files; ++i) {
    std::snprintf(key, sizeof key, "%016llx%016llx%016llx%016llx", (unsigned long long)i, 1ULL, 2ULL, 3ULL);
    bool placed = rng() % 10 != 0;
    auto [lat, lon] = near(spots[rng() % spots.size()]);
    std::string date = std::to_string(2014 + rng() % 10) + ":06:01 12:00:00";
    std::optional<std::int64_t> asset_id;
    bool pair = i % 3 == 1;  // the file before it is its pair's still
    if (pair) {
      asset->bind_all(job, static_cast<std::int64_t>(i));
      (void)asset->run();
      asset_id = conn.last_insert_rowid();
    }
    file->bind_all(job, "f" + std::to_string(i) + ".jpg", std::string(key), pair ? "video" : "photo", date,
                   placed ? std::optional<double>(lat) : std::nullopt, placed ? std::optional<double>(lon) : std::nullopt,
                   asset_id);
    if (auto r = file->run(); !r) return std::fprintf(stderr, "%s\n", r.error().text.c_str()), 1;
    const std::int64_t id = conn.last_insert_rowid();
    if (pair) (void)conn.exec(("UPDATE files SET asset_id=" + std::to_string(*asset_id) + " WHERE id=" + std::to_string(id - 1)).c_str());
    ledger->bind_all(job, id, i % 20 == 7 ? "duplicate" : "kept");
    (void)ledger->run();
    if (i % 4 == 0) {
      auto [rlat, rlon] = near(spots[rng() % spots.size()]);
      bool with_place = i % 8 == 0;
      repaired->bind_all(id, job, "2016:01:01 00:00:00", with_place ? std::optional<double>(rlat) : std::nullopt,
                         with_place ? std::optional<double>(rlon) : std::nullopt);
      (void)repaired->run();
    }
    if (!placed && i % 50 < 5) {
      sidecar->bind_all(job, id, "f" + std::to_string(i) + ".json", lat, lon);
      (void)sidecar->run();
    }
    if (i % 100 == 42) {
      set_aside->bind_all(id, job);
      (void)set_aside->run();
    }
  }
  (void)conn.exec("COMMIT");
  return 0;
}

// The job database at `db_path` (made with `files` photos when it does not exist yet),
// then the median of three builds of its life map after one that loads the place table,
// as in a running application.
int life(const fs::path& db_path, std::size_t files) {
  auto roots = guard::writable_root(db_path.parent_path());
  if (!roots) return std::fprintf(stderr, "%s\n", roots.error().text.c_str()), 1;
  std::error_code ec;
  const bool existed = fs::exists(db_path, ec);
  auto conn = db::open_job_db(*roots, db_path);
  if (!conn) return std::fprintf(stderr, "%s\n", conn.error().text.c_str()), 1;
  std::int64_t job = 1;
  if (!existed) {
    auto made = db::create_job(*conn);
    if (!made) return std::fprintf(stderr, "%s\n", made.error().text.c_str()), 1;
    job = *made;
    if (make_life_db(*conn, job, files) != 0) return 1;
  }
  auto count = conn->prepare("SELECT count(*) FROM files");
  if (count) {
    if (auto n = count->query_int(); n && *n) files = static_cast<std::size_t>(**n);
  }
  (void)lifemap::build_life_map(*conn, job, 2019);
  reset_peak();
  std::vector<double> times;
  std::size_t points = 0;
  for (int r = 0; r < 3; ++r) {
    auto t = Clock::now();
    auto map = lifemap::build_life_map(*conn, job, std::nullopt);
    times.push_back(since(t));
    if (!map) return std::fprintf(stderr, "build_life_map: %s\n", map.error().text.c_str()), 1;
    points = map->points.size();
  }
  std::sort(times.begin(), times.end());
  std::printf("%zu %.4f %zu %ld\n", files, times[1], points, peak_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && argc >= 4) return render(argv[2], argv[3], argc > 4 ? std::stoi(argv[4]) : 5);
  if (mode == "sql") {
    for (std::string_view sql : lifemap::read_sql())
      if (std::printf("%.*s;\n", static_cast<int>(sql.size()), sql.data()) < 0) return 1;
    return 0;
  }
  if (mode == "lifemap" && argc >= 3) return life(argv[2], argc > 3 ? std::stoul(argv[3]) : 500000);
  std::fprintf(stderr, "usage: cards_bench render OUT_DIR PHOTO_DIR [RUNS] | cards_bench lifemap DB [FILES]\n");
  return 2;
}
