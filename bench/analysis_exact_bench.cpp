// Loads, joins and groups generated media records: 500,000 files by default, of which
// 10% are exact copies of another file, 5% Live Photo pairs and 5% RAW+JPEG pairs. Prints
// the time of each phase and the peak memory of the process.
//
// usage: analysis_exact_bench <work folder> [files]
// With ANALYSIS_BENCH_REUSE=1, a database an earlier run left in the work folder is
// loaded as it is (for profiling the load alone).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/analysis/analysis_groups.hpp"
#include "core/analysis/assets.hpp"
#include "core/analysis/dedupe.hpp"
#include "core/scan/media_record.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double secs(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long peak_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

std::string key(std::uint64_t seed) {
  std::string s;
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  while (s.size() < 64) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    s += fmt::format("{:016x}", x);
  }
  s.resize(64);
  return s;
}

// Rows in one transaction: per 20 shots, 2 are copies of an earlier single JPEG (in another
// folder), 1 is a Live Photo (HEIC + MOV), 1 a RAW+JPEG pair, the rest single JPEGs.
int generate(lu::db::Connection& conn, std::int64_t job, std::int64_t source, std::uint64_t files) {
  auto tx = lu::db::begin_transaction(conn);
  if (!tx) return 1;
  auto st = conn.prepare(
      "INSERT INTO files(job_id, source_id, rel_path, size, mtime, blake3, kind, ext, width, height, best_date,"
      " date_source, exif_dto, live_photo_id, make, model, folder_name, dev, inode, decode_ok, ends_with_eoi)"
      " VALUES (?1,?2,?3,?4,0,?5,?6,?7,4032,3024,?8,'exif_original',?8,?9,'Apple','iPhone 12','Trip',2049,?10,1,1)");
  if (!st) return 1;
  std::uint64_t n = 0, shot = 0;
  auto add = [&](const std::string& rel, const std::string& blake3, const char* kind, const char* ext,
                 std::optional<std::string> live) {
    // One date per shot, so the two files of a RAW+JPEG pair agree.
    std::string date = fmt::format("2020-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", 1 + shot % 12, 1 + shot % 28,
                                   shot % 24, shot % 60, shot % 59);
    st->bind_all(job, source, rel, 2'000'000 + n % 5000, blake3, kind, ext, date, live, static_cast<std::int64_t>(n));
    ++n;
    return st->run().has_value();
  };
  for (; n < files; ++shot) {
    std::string folder = fmt::format("DCIM/{:04d}", shot / 500);
    std::string name = fmt::format("{}/IMG_{:07d}", folder, shot);
    bool ok = true;
    switch (shot % 20) {
      case 0:
      case 1:
        ok = add(fmt::format("Copies/{:04d}/IMG_{:07d}.JPG", shot / 500, shot), key(shot - 15), "photo", "jpg",
                 std::nullopt);
        break;
      case 2:
        ok = add(name + ".HEIC", key(shot), "photo", "heic", fmt::format("L{}", shot)) &&
             add(name + ".MOV", key(shot + (1ull << 40)), "video", "mov", fmt::format("L{}", shot));
        break;
      case 3:
        ok = add(name + ".JPG", key(shot), "photo", "jpg", std::nullopt) &&
             add(name + ".CR2", key(shot + (1ull << 41)), "photo", "cr2", std::nullopt);
        break;
      default:
        ok = add(name + ".JPG", key(shot), "photo", "jpg", std::nullopt);
    }
    if (!ok) return 1;
  }
  return tx->commit().has_value() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: analysis_exact_bench <work folder> [files]\n");
    return 2;
  }
  std::uint64_t files = argc > 2 ? std::stoull(argv[2]) : 500'000;
  auto roots = lu::guard::writable_root(argv[1]);
  if (!roots) return 1;
  auto conn = lu::db::open_job_db(*roots, std::filesystem::path(argv[1]) / "bench.db");
  if (!conn) return 1;
  std::int64_t job = 1;
  const char* reuse = std::getenv("ANALYSIS_BENCH_REUSE");
  if (!reuse || std::string(reuse) != "1") {
    auto made = lu::db::create_job(*conn);
    if (!made) return 1;
    job = *made;
    auto src = conn->prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', '/photos')");
    if (!src || !src->bind_all(job).run()) return 1;
    if (generate(*conn, job, conn->last_insert_rowid(), files) != 0) return 1;
  }
  long before = peak_mib();
  // The analysis opens its own connection after the scan: so does the benchmark, and the
  // peak is counted from here, so the rows' making (its page cache) is not in the figure.
  conn = lu::db::open_job_db(*roots, std::filesystem::path(argv[1]) / "bench.db");
  if (!conn) return 1;
  std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  bool reset = clear && std::fputs("5", clear) >= 0;
  if (clear) reset = std::fclose(clear) == 0 && reset;

  auto t = Clock::now();
  auto list = lu::media::load_media(*conn, job);
  if (!list) {
    std::fprintf(stderr, "load: %s\n", list.error().text.c_str());
    return 1;
  }
  double load_s = secs(t);
  t = Clock::now();
  auto assets = lu::assets::join_assets(list->records());
  double join_s = secs(t);
  t = Clock::now();
  auto exact = lu::dedupe::exact_groups(list->records(), assets);
  double exact_s = secs(t);
  std::uint64_t copies = 0;
  for (const auto& d : exact.drafts) copies += d ? 1 : 0;
  auto kinds = lu::analysis::asset_counts(assets);
  std::printf("files %zu, assets %zu (live %llu, raw+jpeg %llu), exact copies %llu in %zu groups\n", list->size(),
              assets.list.size(), static_cast<unsigned long long>(kinds.live_photos),
              static_cast<unsigned long long>(kinds.raw_jpeg), static_cast<unsigned long long>(copies),
              exact.copies.size());
  std::printf("load %.3f s, assets %.3f s, exact %.3f s, total %.3f s\n", load_s, join_s, exact_s,
              load_s + join_s + exact_s);
  if (reset)
    std::printf("peak memory %ld MiB (of load, assets and exact; %ld MiB while making the rows)\n", peak_mib(),
                before);
  else
    std::printf("peak memory %ld MiB (with the %ld MiB of making the rows)\n", peak_mib(), before);
  return 0;
}
