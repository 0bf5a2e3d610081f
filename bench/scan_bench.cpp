// Scan benchmark: makes a corpus shaped like a person's collection, then scans it the way
// the scan job does (enumeration, reads, side-store pass, storing, ledger pass). Modes:
//   scan_bench make DIR PHOTOS VIDEOS VIDEO_MB TAKEOUT   photos with EXIF in year/event
//       folders, videos of unique sizes, identical copies of every tenth photo, and an
//       unpacked Takeout tree of TAKEOUT photos with their JSON (zips are made by scan.sh)
//   scan_bench scan DIR DBDIR                            one scan of DIR into a new job
//   scan_bench make-copies DIR PHOTOS WIDTH HEIGHT       DIR/first: PHOTOS photos of which
//       40% are copies of the others (in a backup folder), DIR/second: renamed copies of
//       four in five photos of DIR/first, in other folders (a phone's backup of them)
//   scan_bench scan-sources DBDIR share|alone SRC...     one job; each SRC is added as a
//       source and the job scanned (every source so far) with the application's options,
//       with or without shared decodes, up to its summary
// "scan" prints two lines, the first scan and an unchanged rescan, each:
//   files bytes_seen bytes_taken_from_sources seconds duplicates peak_rss_kib
// "scan-sources" prints one line per source: files_read seconds
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_job.hpp"
#include "bench/corpus.hpp"
#include "core/scan/scan_best_date.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"
#include "core/scan/scan_hashing_pass.hpp"
#include "core/scan/scan_driver.hpp"
#include "core/scan/db_ledger.hpp"
#include "core/source/sidestore_index.hpp"
#include "core/source/sidestore.hpp"
#include "core/store/srcio.hpp"
#include "core/scan/takeout_match.hpp"
#include "core/scan/scan_totals.hpp"
#include "core/store/library_report.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using lu::bench::be32;
using lu::bench::le16;
using lu::bench::le32;
using lu::bench::make_jpeg;


void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A movie of `bytes` bytes (ftyp, mdat of noise, moov last).
void write_movie(const fs::path& p, std::uint64_t bytes, std::mt19937& rng) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  std::string mvhd = std::string(4, '\0') + be32(3'800'000'000u) + std::string(92, '\0');
  std::string moov_inner = be32(std::uint32_t(8 + mvhd.size())) + "mvhd" + mvhd;
  std::string moov = be32(std::uint32_t(8 + moov_inner.size())) + "moov" + moov_inner;
  std::uint64_t mdat = bytes - 16 - 8 - moov.size();
  f << be32(16) << "ftypqt  " << be32(0) << be32(std::uint32_t(mdat + 8)) << "mdat";
  std::string chunk(1 << 20, '\0');
  for (std::uint64_t left = mdat; left > 0;) {
    std::size_t n = std::size_t(std::min<std::uint64_t>(left, chunk.size()));
    for (std::size_t k = 0; k < n; k += 4) {
      std::uint32_t v = rng();
      std::memcpy(&chunk[k], &v, std::min<std::size_t>(4, n - k));
    }
    f.write(chunk.data(), std::streamsize(n));
    left -= n;
  }
  f << moov;
}

int make_corpus(const fs::path& dir, int photos, int videos, int video_mb, int takeout) {
  std::mt19937 rng(42);
  for (int i = 0; i < photos; ++i) {
    std::string jpeg = make_jpeg(640, 480, rng, i);
    fs::path folder = dir / "photos" / std::to_string(2000 + i % 20) / ("event " + std::to_string(i % 37));
    put(folder / ("IMG_" + std::to_string(i) + ".jpg"), jpeg);
    if (i % 10 == 0) put(dir / "copies" / ("IMG_" + std::to_string(i) + ".jpg"), jpeg);
  }
  for (int i = 0; i < videos; ++i) {
    std::uint64_t size = (std::uint64_t(video_mb) << 20) + std::uint64_t(i) * 4096 + 123;  // every size unique
    write_movie(dir / "videos" / ("MOV_" + std::to_string(i) + ".mov"), size, rng);
  }
  for (int i = 0; i < takeout; ++i) {
    fs::path album = dir / "takeout" / "Takeout" / "Google Photos" / ("Album " + std::to_string(i % 5));
    std::string name = "PXL_" + std::to_string(i) + ".jpg";
    put(album / name, make_jpeg(320, 240, rng, 100000 + i));
    put(album / (name + ".json"), "{\"title\":\"" + name + "\",\"photoTakenTime\":{\"timestamp\":\"" +
                                      std::to_string(1500000000 + i * 3600) + "\"}}");
  }
  return 0;
}

using lu::bench::peak_rss_kib;

int scan_once(lu::bench::FolderJob& j) {
  lu::db::Connection& conn = j.conn;
  const std::int64_t job = j.job;
  auto sources = lu::db::list_sources(conn, job);
  if (!sources) return std::fprintf(stderr, "sources: %s\n", sources.error().text.c_str()), 1;
  lu::scan::ScanOptions o = lu::bench::app_scan_options(j);
  lu::scan::ScanRun run;
  std::uint64_t taken0 = lu::srcio::bytes_read.load();
  auto t0 = Clock::now();
  auto totals = lu::scan::run_scan(conn, job, *sources, o, run);
  if (!totals) return std::fprintf(stderr, "scan: %s\n", totals.error().text.c_str()), 1;
  if (totals->complete) {
    if (auto l = lu::db::record_scan_ledger(conn, job); !l) return std::fprintf(stderr, "ledger: %s\n", l.error().text.c_str()), 1;
  }
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  auto st = conn.prepare("SELECT count(*) FROM ledger WHERE job_id=?1 AND outcome='duplicate_of'");
  st->bind(1, job);
  auto dups = st->query_int();
  std::uint64_t taken = lu::srcio::bytes_read.load() - taken0;  // bytes really taken from the sources
  std::printf("%llu %llu %llu %.3f %lld %lld\n", (unsigned long long)run.files_seen.load(),
              (unsigned long long)run.bytes_seen.load(), (unsigned long long)taken, s,
              (long long)dups->value_or(0), (long long)peak_rss_kib());
  return 0;
}

// The completing passes of the scan timed alone on the scanned job: the hashing pass as
// the scan runs it, then Takeout matching and the best-date pass with their results
// cleared (every link and date written), then both again with nothing to write (a
// rescan). Prints "hash_s hashed match_s linked dates_s dated match_again_s dates_again_s".
int time_passes(lu::db::Connection& conn, std::int64_t job) {
  auto clear = conn.prepare(
      "UPDATE files SET sidecar_id=NULL, sidecar_rule=NULL, best_date=NULL, date_source=NULL, date_confidence=NULL,"
      " date_is_utc=NULL, tz_offset_min=NULL, raw_dates=NULL WHERE job_id=?1");
  auto unclaim = conn.prepare("UPDATE sidecars SET matched_file_id=NULL, match_rule=NULL WHERE job_id=?1");
  if (!clear || !clear->bind(1, job).run() || !unclaim || !unclaim->bind(1, job).run()) return 1;
  auto since = [](Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  lu::scan::ScanRun run;
  auto t0 = Clock::now();
  auto hashed = lu::scan::hash_shared_sizes(conn, job, run);
  double hash_s = since(t0);
  t0 = Clock::now();
  auto linked = lu::takeout::match_sidecars(conn, job);
  double match_s = since(t0);
  t0 = Clock::now();
  auto dated = lu::scan::update_best_dates(conn, job);
  double dates_s = since(t0);
  t0 = Clock::now();
  auto linked_again = lu::takeout::match_sidecars(conn, job);
  double match_again_s = since(t0);
  t0 = Clock::now();
  auto dated_again = lu::scan::update_best_dates(conn, job);
  double dates_again_s = since(t0);
  if (!hashed || !linked || !dated || !linked_again || !dated_again) return std::fprintf(stderr, "passes failed\n"), 1;
  std::printf("%.3f %llu %.3f %llu %.3f %llu %.3f %.3f\n", hash_s, (unsigned long long)*hashed, match_s,
              (unsigned long long)*linked, dates_s, (unsigned long long)*dated, match_again_s, dates_again_s);
  return 0;
}

int scan(const fs::path& dir, const fs::path& db_dir) {
  auto j = lu::bench::new_folder_job(dir, db_dir);
  if (!j) return 1;
  if (scan_once(*j) != 0) return 1;
  if (scan_once(*j) != 0) return 1;
  return time_passes(j->conn, j->job);
}

// Photos of `w` x `h` (large enough to be decoded at 1/8, as a phone's are), 40% of them
// copies of the others kept in a backup folder, and a second tree holding renamed copies
// of most of the first's photos in folders of their own, as a person's second backup
// does. Made on every processor: a 12-megapixel noisy JPEG takes a while to encode.
int make_copies(const fs::path& dir, int photos, int w, int h) {
  const int unique = photos - photos * 2 / 5;
  std::vector<std::string> names(static_cast<std::size_t>(unique));
  std::vector<std::thread> makers;
  std::atomic<int> next{0};
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    makers.emplace_back([&] {
      for (int i; (i = next++) < unique;) {
        std::mt19937 rng(static_cast<std::uint32_t>(i));
        fs::path rel = fs::path(std::to_string(2000 + i % 20)) / ("event " + std::to_string(i % 37)) /
                       ("IMG_" + std::to_string(i) + ".jpg");
        put(dir / "first" / rel, make_jpeg(w, h, rng, i));
        names[static_cast<std::size_t>(i)] = rel.string();
      }
    });
  }
  for (auto& t : makers) t.join();
  for (int j = 0; j < photos - unique; ++j) {
    const std::string& from = names[static_cast<std::size_t>(j * 7 % unique)];
    fs::path to = dir / "first" / "backup" / std::to_string(j % 9) / ("copy " + std::to_string(j) + ".jpg");
    fs::create_directories(to.parent_path());
    fs::copy_file(dir / "first" / from, to);
  }
  std::vector<fs::path> first;
  for (const auto& e : fs::recursive_directory_iterator(dir / "first")) {
    if (e.is_regular_file()) first.push_back(e.path());
  }
  std::sort(first.begin(), first.end());
  for (std::size_t k = 0; k < first.size(); ++k) {
    if (k % 5 == 4) continue;
    fs::path to = dir / "second" / "Phone backup" / ("batch " + std::to_string(k / 100)) /
                  ("DSC" + std::to_string(10000 + k * 3) + ".JPG");
    fs::create_directories(to.parent_path());
    fs::copy_file(first[k], to);
  }
  return 0;
}

// One job; each source added in turn and the job scanned with it (the sources scanned
// before are unchanged, so they are walked and not read). Timed as the scan job runs
// between start_scan and its end event: the scan with the application's options (side
// store, disk probes), the ledger pass and the summary.
int scan_sources(const fs::path& db_dir, bool share, const std::vector<fs::path>& dirs) {
  if (dirs.empty()) return 1;
  auto j = lu::bench::new_folder_job(dirs.front(), db_dir);
  if (!j) return 1;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (i > 0) {
      auto ins = j->conn.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', ?2)");
      if (!ins || !ins->bind_all(j->job, fs::canonical(dirs[i]).string()).run()) return 1;
    }
    auto sources = lu::db::list_sources(j->conn, j->job);
    if (!sources) return 1;
    auto t0 = Clock::now();
    lu::scan::ScanOptions o = lu::bench::app_scan_options(*j);
    o.share_decodes = share;
    lu::scan::ScanRun run;
    auto totals = lu::scan::run_scan(j->conn, j->job, *sources, o, run);
    if (!totals) return std::fprintf(stderr, "scan: %s\n", totals.error().text.c_str()), 1;
    if (!totals->complete) return std::fprintf(stderr, "scan: not complete\n"), 1;
    if (auto l = lu::db::record_scan_ledger(j->conn, j->job); !l) return 1;
    auto again = lu::scan::scan_totals(j->conn, j->job);
    auto report = lu::library::ledger_report(j->conn, j->job);
    if (!again || !report) return std::fprintf(stderr, "summary failed\n"), 1;
    (void)lu::scan::make_summary(std::move(*again), std::move(*report), true);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%llu %.3f\n", (unsigned long long)run.files_read.load(), s);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 7)
    return make_corpus(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  if (mode == "scan" && argc == 4) return scan(argv[2], argv[3]);
  if (mode == "make-copies" && argc == 6)
    return make_copies(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "scan-sources" && argc >= 5) {
    std::string how = argv[3];
    if (how == "share" || how == "alone")
      return scan_sources(argv[2], how == "share", std::vector<fs::path>(argv + 4, argv + argc));
  }
  std::fprintf(stderr,
               "usage: scan_bench make DIR PHOTOS VIDEOS VIDEO_MB TAKEOUT | scan DIR DBDIR"
               " | make-copies DIR PHOTOS WIDTH HEIGHT | scan-sources DBDIR share|alone SRC...\n");
  return 2;
}
