// Date-repair benchmark.
//   dates_bench rebuild DIR N   writes a job of N kept photos and videos into DIR/lumbra.db
//                               (cameras and phones with GPS in several zones, UTC videos,
//                               Takeout-dated and undated files, merged duplicates) and
//                               prints: files, rebuild seconds, peak KiB after the rebuild
//                               and before it (writing the job fills the page cache), the seconds of one
//                               clock-offset decision with its summary, and the files that
//                               decision moved, and the seconds of accepting one file's
//                               suggested year with its summary. The database stays for the
//                               reference tool.
//   dates_bench clock C P       one dense event of C camera and P phone shots in one folder
//                               within six hours: prints the offset, its support, the
//                               seconds of the detection, the peak KiB after and before it.
//   dates_bench pairs C P FILE  writes the same event's instants ("c t" / "p t" lines) for
//                               the reference tool.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_job.hpp"
#include "core/repair/clock.hpp"
#include "core/repair/repair_decide.hpp"
#include "core/repair/repair_rebuild.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"

using Clock = std::chrono::steady_clock;
using namespace lu;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Place {
  double lat, lon;
};
constexpr Place kPlaces[] = {{52.52, 13.40}, {40.71, -74.0}, {27.7, 85.3}, {-33.86, 151.2}, {48.85, 2.35}, {35.68, 139.69}};

bool fill_job(db::Connection& conn, std::int64_t job, std::size_t n) {
  std::mt19937_64 gen(17);
  if (!conn.exec("BEGIN")) return false;
  auto src = conn.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1,'folder','/photos')");
  if (!src || !src->bind(1, job).run()) return false;
  const std::int64_t source = conn.last_insert_rowid();
  auto file = conn.prepare(
      "INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, blake3, kind, ext, best_date, date_source, date_is_utc,"
      " tz_offset_min, exif_dto, qt_date, make, model, serial, gps_lat, gps_lon, album)"
      " VALUES (?1,?2,?3,?4,1,0,?5,?6,'jpg',?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)");
  auto ledger = conn.prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (?1,?2,'kept')");
  auto merge = conn.prepare(
      "INSERT INTO merge_plan(job_id, keeper_file_id, field, value, source_file_id, source) VALUES (?1,?2,'date','null',?3,'x')");
  if (!file || !ledger || !merge) return false;
  static const char* kCameras[][2] = {{"Canon", "EOS R5"}, {"NIKON CORPORATION", "NIKON D750"}, {"SONY", "ILCE-7M3"}};
  static const char* kPhones[][2] = {{"Apple", "iPhone 12"}, {"samsung", "SM-G991B"}, {"Google", "Pixel 7"}};
  for (std::size_t i = 1; i <= n; ++i) {
    const auto id = static_cast<std::int64_t>(i);
    const int kind = static_cast<int>(gen() % 10);
    const Place& p = kPlaces[gen() % std::size(kPlaces)];
    const auto t = 1'300'000'000 + static_cast<std::int64_t>(gen() % 300'000'000);
    const std::string date = dates::format_date_time(*dates::from_unix(t));
    const std::string folder = "Events/" + std::to_string(t / 86400) + "/";
    std::optional<std::string> best = date, date_source, exif, qt, make, model, serial, album;
    std::optional<std::int64_t> utc, tz;
    std::optional<double> lat = p.lat, lon = p.lon;
    std::string kind_word = "photo", name = folder + "IMG_" + std::to_string(i) + ".jpg";
    if (kind < 5) {  // a camera, local EXIF time
      exif = date;
      date_source = "exif_original";
      make = kCameras[i % 3][0];
      model = kCameras[i % 3][1];
      serial = std::to_string(i % 7);
      if (kind == 0) lat = lon = std::nullopt;
    } else if (kind < 8) {  // a phone, with its offset
      date_source = "exif_original";
      exif = date;
      make = kPhones[i % 3][0];
      model = kPhones[i % 3][1];
      tz = 120;
    } else if (kind == 8) {  // a UTC video
      kind_word = "video";
      name = folder + "MOV_" + std::to_string(i) + ".mov";
      date_source = "quicktime";
      qt = date;
      utc = 1;
    } else if (gen() % 2) {  // Takeout-dated
      date_source = "takeout_json";
      utc = 1;
      album = "Album " + std::to_string(i % 50);
    } else {
      best.reset();
      lat = lon = std::nullopt;
    }
    file->bind_all(id, job, source, name, std::string(64, 'a') + std::to_string(i), kind_word, best, date_source, utc, tz,
                   exif, qt, make, model, serial, lat, lon, album);
    ledger->bind_all(job, id);
    if (!file->run() || !ledger->run()) return false;
    if (i % 20 == 0 && i > 1) {
      merge->bind_all(job, id, id - 1);
      if (!merge->run()) return false;
    }
  }
  return static_cast<bool>(conn.exec("COMMIT"));
}

int rebuild(const std::filesystem::path& dir, std::size_t n) {
  auto roots = guard::writable_root(dir);
  if (!roots) return std::fprintf(stderr, "roots: %s\n", roots.error().text.c_str()), 1;
  auto conn = db::open_job_db(*roots, roots->roots.front() / "lumbra.db");
  if (!conn) return std::fprintf(stderr, "open: %s\n", conn.error().text.c_str()), 1;
  auto job = db::create_job(*conn);
  if (!job || !fill_job(*conn, *job, n)) return std::fprintf(stderr, "could not write the job\n"), 1;

  // A body's offset that an earlier rebuild proposed and the person rejected.
  if (!conn->exec("INSERT INTO clock_offsets VALUES (1, 'canon|eos r5|1', 'Canon', 'EOS R5', '1', 3600, 9, 9, 'rejected', 0)"))
    return 1;
  // A year guessed in the game for the first undated file.
  if (!conn->exec("INSERT INTO date_suggestions(job_id, file_id, year, source, created_at)"
                  " SELECT 1, f.id, 1995, 'game_guess', 0 FROM files f WHERE f.best_date IS NULL ORDER BY f.id LIMIT 1"))
    return 1;
  const auto peak_before = bench::peak_rss_kib();
  auto t0 = Clock::now();
  if (auto st = repair::rebuild_effective_dates(*conn, *job); !st) return std::fprintf(stderr, "%s\n", st.error().text.c_str()), 1;
  const double rebuild_s = seconds_since(t0);
  const auto peak = bench::peak_rss_kib();

  auto t1 = Clock::now();
  auto decided = repair::clock_offset_decide(*conn, *job, "canon|eos r5|1", true);
  if (!decided || *decided) return std::fprintf(stderr, "the decision failed\n"), 1;
  auto summary = repair::dates_summary(*conn, *job);
  if (!summary) return 1;
  const double decide_s = seconds_since(t1);
  auto t2 = Clock::now();
  auto guessed = repair::date_suggestion_decide(*conn, *job, "g:1", true, std::nullopt, std::nullopt);
  if (!guessed || *guessed) return std::fprintf(stderr, "the suggestion decision failed\n"), 1;
  auto summary2 = repair::dates_summary(*conn, *job);
  if (!summary2) return 1;
  const double suggest_s = seconds_since(t2);
  auto moved = conn->prepare("SELECT count(*) FROM date_effective WHERE fixes LIKE '%clock_offset%'");
  if (!moved) return 1;
  auto count = moved->query_int();
  if (!count) return 1;
  std::printf("%zu %.3f %lld %lld %.3f %lld %.3f\n", n, rebuild_s, static_cast<long long>(peak),
              static_cast<long long>(peak_before), decide_s, static_cast<long long>(count->value_or(0)), suggest_s);
  return 0;
}

// One dense event: every shot within six hours in one folder; the phones' clocks 2 h
// ahead with a little scatter.
void event(std::size_t cameras, std::size_t phones, std::vector<clock::ClockShot>& cam,
           std::vector<clock::ClockShot>& ph) {
  std::mt19937_64 gen(3);
  const std::int64_t start = 1'560'000'000;
  for (std::size_t i = 0; i < cameras; ++i) cam.push_back({{7}, start + static_cast<std::int64_t>(gen() % 21600)});
  for (std::size_t i = 0; i < phones; ++i) {
    const auto near = cam[i % cam.size()].instant;
    ph.push_back({{7}, near + 7200 + static_cast<std::int64_t>(gen() % 60) - 30});
  }
}

int clock_run(std::size_t cameras, std::size_t phones) {
  std::vector<clock::ClockShot> cam, ph;
  event(cameras, phones, cam, ph);
  const auto before = bench::peak_rss_kib();
  auto t0 = Clock::now();
  auto proposal = clock::detect_offsets(cam, ph);
  const double s = seconds_since(t0);
  std::printf("%lld %u %.3f %lld %lld\n", static_cast<long long>(proposal ? proposal->offset_seconds : 0),
              proposal ? proposal->support : 0, s, static_cast<long long>(bench::peak_rss_kib()),
              static_cast<long long>(before));
  return 0;
}

int pairs(std::size_t cameras, std::size_t phones, const char* path) {
  std::vector<clock::ClockShot> cam, ph;
  event(cameras, phones, cam, ph);
  std::ofstream out(path);
  for (const auto& c : cam) out << "c " << c.instant << '\n';
  for (const auto& p : ph) out << "p " << p.instant << '\n';
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "rebuild" && argc == 4) return rebuild(argv[2], std::stoul(argv[3]));
  if (mode == "clock" && argc == 4) return clock_run(std::stoul(argv[2]), std::stoul(argv[3]));
  if (mode == "pairs" && argc == 5) return pairs(std::stoul(argv[2]), std::stoul(argv[3]), argv[4]);
  std::fprintf(stderr, "usage: dates_bench rebuild DIR N | clock C P | pairs C P FILE\n");
  return 2;
}
