// The plan build on a generated job of FILES kept files (default 100,000): half of them in
// dated folders of about fifty photos (folder events), a third loose with and without
// positions (time-and-place clusters and month folders), Takeout albums, undated files in
// source folders, a Live Photo pair in every sixteen files, effective dates for a fifth,
// and file names from only 10,000 stems, so that most names clash inside their folder.
// Prints one line "files build_s load_ms cold_ms peak_mib": the seconds of the first build
// (which stores the plan), the milliseconds of load_plan on the unchanged job (best of
// five), of load_plan on a new connection (stamp computed, stored rows read back) and the
// peak resident size. Writes "date<TAB>folder<TAB>name" of every kept file to ROWS so
// that bench/organize_plan.sh can time `sort` over the same rows beside it.
//
// usage: organize_plan_bench <work folder> <rows file> [files]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench/bench_job.hpp"
#include "core/organize/organize_plan.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

struct Generated {
  std::string date;    // best date, empty for an undated file
  std::string folder;  // folder name, may be empty
  std::string album;
  std::string rel;
  std::string name;
};

// The file of index i (its id is i + 1). Days advance every 400 files.
Generated generate(std::int64_t i) {
  Generated g;
  std::int64_t pair_base = i - (i % 16 == 1 ? 1 : 0);  // the MOV shares its photo's everything
  std::int64_t day = pair_base / 400, second = (pair_base % 400) * 97;
  int year = 2000 + static_cast<int>(day / 360);
  int month = static_cast<int>(day % 360 / 30) + 1, mday = static_cast<int>(day % 30) + 1;
  std::string stem = fmt::format("IMG_{:04}", pair_base % 10'000);
  g.name = stem + (i % 16 == 1 ? ".MOV" : i % 16 == 0 ? ".HEIC" : ".JPG");
  switch (pair_base % 10) {
    case 0: case 1: case 2: case 3: case 4:
      g.folder = fmt::format("Event {}", pair_base / 50);
      break;
    case 8:
      g.album = fmt::format("Album {}", pair_base % 300);
      break;
    default:
      break;
  }
  if (pair_base % 10 != 9)
    g.date = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, mday, second / 3600, second % 3600 / 60,
                         second % 60);
  std::string dir = g.folder.empty() ? fmt::format("dump/{}", pair_base % 97) : g.folder;
  g.rel = fmt::format("{}/{}/{}", dir, i, g.name);
  return g;
}

void fill(lu::db::Connection& conn, std::int64_t job, std::int64_t files, std::ofstream& rows) {
  conn.exec("BEGIN").value();
  auto src = conn.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', ?2)").value();
  src.bind_all(job, "/bench/Disk A").run().value();
  std::int64_t disk_a = conn.last_insert_rowid();
  src.bind_all(job, "/bench/Disk B").run().value();
  std::int64_t disk_b = conn.last_insert_rowid();
  auto file = conn.prepare("INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, best_date, "
                           "gps_lat, gps_lon, folder_name, album) VALUES (?1,?2,?3,?4,1,0,'photo','jpg',?5,?6,?7,?8,?9)")
                  .value();
  auto ledger = conn.prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (?1, ?2, 'kept')").value();
  auto asset = conn.prepare("INSERT INTO assets(id, job_id, kind, primary_file_id, rule, members) "
                            "VALUES (?1, ?2, 'live', ?1, 'pair', 2)")
                   .value();
  auto link = conn.prepare("UPDATE files SET asset_id=?2 WHERE id=?1").value();
  auto effective = conn.prepare("INSERT INTO date_effective(file_id, job_id, date, precision, fixes) "
                                "VALUES (?1, ?2, ?3, 'second', 'tz')")
                       .value();
  auto opt = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
  for (std::int64_t i = 0; i < files; ++i) {
    const std::int64_t id = i + 1;
    Generated g = generate(i);
    std::optional<double> lat, lon;
    if (g.folder.empty() && i % 3 == 0) lat = 38.7 + (i / 400 % 5) * 3.0, lon = -9.1 + (i % 7) * 0.001;
    file.bind_all(id, job, i % 5 == 0 ? disk_b : disk_a, g.rel, opt(g.date), lat, lon, opt(g.folder), opt(g.album))
        .run()
        .value();
    ledger.bind_all(job, id).run().value();
    if (i % 16 == 1) {
      asset.bind_all(id - 1, job).run().value();
      link.bind_all(id - 1, id - 1).run().value();
      link.bind_all(id, id - 1).run().value();
    }
    if (i % 5 == 2 && !g.date.empty()) effective.bind_all(id, job, g.date).run().value();
    rows << g.date << '\t' << g.folder << '\t' << g.name << '\n';
  }
  conn.exec("COMMIT").value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: organize_plan_bench <work folder> <rows file> [files]\n");
    return 2;
  }
  std::int64_t files = argc > 3 ? std::stoll(argv[3]) : 100'000;
  auto roots = lu::guard::writable_root(argv[1]).value();
  auto conn = lu::db::open_job_db(roots, roots.roots.front() / "bench.db").value();
  auto job = lu::db::create_job(conn).value();
  {
    std::ofstream rows(argv[2]);
    fill(conn, job, files, rows);
  }

  auto start = Clock::now();
  auto plan = lu::organize::build_plan(conn, job);
  const double build_ms = ms(start);
  if (!plan) {
    std::fprintf(stderr, "build_plan: %s\n", plan.error().text.c_str());
    return 1;
  }
  if (plan->files != static_cast<std::uint64_t>(files)) {
    std::fprintf(stderr, "build_plan placed %llu of %lld files\n", static_cast<unsigned long long>(plan->files),
                 static_cast<long long>(files));
    return 1;
  }
  double load_ms = 1e18;
  for (int run = 0; run < 5; ++run) {
    auto t = Clock::now();
    auto again = lu::organize::load_plan(conn, job);
    load_ms = std::min(load_ms, ms(t));
    if (!again || *again != *plan) {
      std::fprintf(stderr, "load_plan did not answer the stored plan\n");
      return 1;
    }
  }
  // A new connection (the program started again) must compute the stamp and read the
  // stored rows back.
  auto fresh = lu::db::open_job_db(roots, roots.roots.front() / "bench.db").value();
  auto t = Clock::now();
  auto cold = lu::organize::load_plan(fresh, job);
  const double cold_ms = ms(t);
  if (!cold || *cold != *plan) {
    std::fprintf(stderr, "load_plan on a new connection did not answer the stored plan\n");
    return 1;
  }
  std::fprintf(stderr, "%zu events, %zu month folders, %zu albums", plan->events.size(), plan->months.size(),
               plan->albums.size());
  std::printf("%lld %.3f %.1f %.0f %.0f\n", static_cast<long long>(files), build_ms / 1000, load_ms, cold_ms,
              lu::bench::peak_rss_kib() / 1024.0);
  return 0;
}
