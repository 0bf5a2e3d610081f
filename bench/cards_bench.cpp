// Share-card benchmark. "render OUT_DIR PHOTO_DIR": each kind and size of card with four
// 1600-pixel collage photos, rendered to PNG RUNS times (default 5); prints one line per
// card "<kind>-<size> <median seconds> <peak RSS KiB>" and leaves the card's SVG in
// OUT_DIR/<kind>-<size>.svg so that bench/cards.sh can time rsvg-convert on the same
// document. "lifemap DB FILES": a job database of FILES photos (default 500,000; a third
// in Live Photo pairs, nine in ten placed over 2,000 spots, ten years) and the seconds of
// lifemap::build_life_map over it, "<files> <seconds> <points> <peak RSS KiB>".
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/corpus.hpp"
#include "core/cards/lifemap.hpp"
#include "core/cards/sharecard.hpp"
#include "core/cards/sharecard_render.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"

using Clock = std::chrono::steady_clock;
using namespace lu;
namespace fs = std::filesystem;

namespace {

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int render(const fs::path& out, const fs::path& photo_dir, int runs) {
  fs::create_directories(out);
  fs::create_directories(photo_dir);
  std::mt19937 rng(7);
  std::vector<fs::path> photos;
  for (int i = 0; i < 4; ++i) {
    fs::path p = photo_dir / ("photo" + std::to_string(i) + ".jpg");
    std::ofstream(p, std::ios::binary) << bench::make_jpeg(1600, 1200, rng, i);
    photos.push_back(p);
  }
  lifemap::LifeMap map;
  for (int i = 0; i < 400; ++i) map.points.push_back({-50.0 + (i % 40) * 2.5, -170.0 + (i / 40) * 33.0, std::uint64_t(1 + i)});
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
      for (int r = 0; r < runs; ++r) {
        auto t = Clock::now();
        auto png = sharecard::render_png(c);
        times.push_back(since(t));
        if (!png) return std::fprintf(stderr, "render_png: %s\n", png.error().text.c_str()), 1;
        if (r == 0) std::ofstream(out / (name + ".png"), std::ios::binary) << png->png;
      }
      std::sort(times.begin(), times.end());
      std::printf("%s %.4f %ld\n", name.c_str(), times[times.size() / 2], peak_kib());
    }
  }
  return 0;
}

int life(const fs::path& db_path, std::size_t files) {
  auto roots = guard::writable_root(db_path.parent_path());
  if (!roots) return std::fprintf(stderr, "%s\n", roots.error().text.c_str()), 1;
  auto conn = db::open_job_db(*roots, db_path);
  if (!conn) return std::fprintf(stderr, "%s\n", conn.error().text.c_str()), 1;
  auto job = db::create_job(*conn);
  if (!job) return std::fprintf(stderr, "%s\n", job.error().text.c_str()), 1;
  (void)conn->exec("INSERT INTO sources(job_id, kind, path) VALUES (1, 'folder', '/photos')");
  (void)conn->exec("BEGIN");
  auto file = conn->prepare(
      "INSERT INTO files(job_id, source_id, rel_path, size, mtime, blake3, kind, ext, best_date, gps_lat, gps_lon, asset_id) "
      "VALUES (?1, 1, ?2, 1000, 0, ?3, ?4, 'jpg', ?5, ?6, ?7, ?8)");
  auto asset = conn->prepare("INSERT INTO assets(job_id, kind, primary_file_id, rule, members) VALUES (?1, 'live', ?2, 'live', 2)");
  auto kept = conn->prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (?1, ?2, 'kept')");
  std::mt19937_64 rng(11);
  std::vector<std::pair<double, double>> spots;
  for (int i = 0; i < 2000; ++i) spots.push_back({-40.0 + double(rng() % 9000) / 100, -120.0 + double(rng() % 24000) / 100});
  char key[65];
  for (std::size_t i = 0; i < files; ++i) {
    std::snprintf(key, sizeof key, "%016llx%016llx%016llx%016llx", (unsigned long long)i, 1ULL, 2ULL, 3ULL);
    bool placed = rng() % 10 != 0;
    auto spot = spots[rng() % spots.size()];
    std::string date = std::to_string(2014 + rng() % 10) + ":06:01 12:00:00";
    std::optional<std::int64_t> asset_id;
    bool pair = i % 3 == 1;  // the file before it is its pair's still
    if (pair) {
      asset->bind_all(*job, static_cast<std::int64_t>(i));
      (void)asset->run();
      asset_id = conn->last_insert_rowid();
    }
    file->bind_all(*job, "f" + std::to_string(i) + ".jpg", std::string(key), i % 3 == 1 ? "video" : "photo", date,
                   placed ? std::optional<double>(spot.first + double(rng() % 100) / 1000) : std::nullopt,
                   placed ? std::optional<double>(spot.second + double(rng() % 100) / 1000) : std::nullopt, asset_id);
    if (auto r = file->run(); !r) return std::fprintf(stderr, "%s\n", r.error().text.c_str()), 1;
    if (pair) (void)conn->exec(("UPDATE files SET asset_id=" + std::to_string(*asset_id) + " WHERE id=" + std::to_string(i)).c_str());
    kept->bind_all(*job, conn->last_insert_rowid());
    (void)kept->run();
  }
  (void)conn->exec("COMMIT");
  // One build first so the place table is loaded, as in a running application.
  (void)lifemap::build_life_map(*conn, *job, 2019);
  auto t = Clock::now();
  auto map = lifemap::build_life_map(*conn, *job, std::nullopt);
  double s = since(t);
  if (!map) return std::fprintf(stderr, "build_life_map: %s\n", map.error().text.c_str()), 1;
  std::printf("%zu %.4f %zu %ld\n", files, s, map->points.size(), peak_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && argc >= 4) return render(argv[2], argv[3], argc > 4 ? std::stoi(argv[4]) : 5);
  if (mode == "sql") return std::printf("%s;\n", std::string(lifemap::photos_sql()).c_str()) < 0;
  if (mode == "lifemap" && argc >= 3) return life(argv[2], argc > 3 ? std::stoul(argv[3]) : 500000);
  std::fprintf(stderr, "usage: cards_bench render OUT_DIR PHOTO_DIR [RUNS] | cards_bench lifemap DB [FILES]\n");
  return 2;
}
