// The whole analysis of a generated job: `make` writes a corpus of photos (unique
// scenes, exact copies, re-saved copies, smaller copies and bursts of one camera),
// `scan` scans it into a job database in the work folder, and `analyse` runs the
// analysis on that job, printing the time of each phase and the peak memory of the
// process (the scan runs in its own process, so the peak is the analysis's own).
//
// usage: analysis_bench make <corpus> <photos>
//        analysis_bench scan <corpus> <work>
//        analysis_bench analyse <work>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_job.hpp"
#include "bench/corpus.hpp"
#include "core/analysis/analysis_run.hpp"
#include "core/scan/scan_driver.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long peak_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

// A smooth scene per seed (an 8 x 8 grid of levels, blended), drawn at any size; a
// variant moves a bright spot, as the next shot of a burst would.
std::vector<unsigned char> scene(int w, int h, std::uint32_t seed, int variant) {
  std::uint32_t grid[64];
  std::uint32_t s = seed * 2654435761u + 1;
  for (auto& g : grid) g = (s = s * 1103515245u + 12345u) >> 24;
  std::vector<unsigned char> rgb(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double u = double(x) / w * 7, v = double(y) / h * 7;
      int i = int(u), j = int(v);
      double fu = u - i, fv = v - j;
      auto at = [&](int a, int b) { return double(grid[std::min(b, 7) * 8 + std::min(a, 7)]); };
      double val = at(i, j) * (1 - fu) * (1 - fv) + at(i + 1, j) * fu * (1 - fv) + at(i, j + 1) * (1 - fu) * fv +
                   at(i + 1, j + 1) * fu * fv;
      double dx = double(x) / w - 0.2 - 0.1 * variant, dy = double(y) / h - 0.5;
      if (variant > 0 && dx * dx + dy * dy < 0.01) val = 255;
      for (int c = 0; c < 3; ++c) rgb[(std::size_t(y) * w + x) * 3 + c] = (unsigned char)std::min(255.0, val * (0.8 + 0.1 * c));
    }
  }
  return rgb;
}

// The corpus's EXIF block with the capture time set to one minute per scene from
// 2020-01-01 (plus `second` for the next shot of a burst): the block ends with its
// 19-character date and a NUL.
std::string app1(int i, int second = 0) {
  std::string block = lu::bench::exif_block(i);
  std::time_t t = 1577836800 + std::time_t(i) * 60 + second;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char date[20];
  std::strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &tm);
  block.replace(block.size() - 20, 19, date, 19);
  return std::string("Exif\0\0", 6) + block;
}

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Per 20 photos: 14 unique scenes, 2 exact copies, 2 re-saved copies, 1 smaller copy,
// and one scene shot as a burst of two.
int make_corpus(const fs::path& dir, int photos) {
  const int w = 320, h = 240;
  for (int n = 0, i = 0; n < photos; ++i) {
    auto rgb = scene(w, h, i, 0);
    std::string jpeg = lu::bench::encode_jpeg(rgb.data(), w, h, 90, app1(i));
    fs::path folder = dir / ("event" + std::to_string(i / 50));
    put(folder / ("IMG_" + std::to_string(i) + ".jpg"), jpeg);
    ++n;
    switch (i % 10) {
      case 0: put(dir / "copies" / ("IMG_" + std::to_string(i) + ".jpg"), jpeg), ++n; break;
      case 1: put(dir / "shared" / ("IMG_" + std::to_string(i) + ".jpg"), lu::bench::encode_jpeg(rgb.data(), w, h, 70, app1(i))), ++n; break;
      case 2:
        if (i % 20 == 2) {
          auto small = scene(w / 2, h / 2, i, 0);
          put(dir / "small" / ("IMG_" + std::to_string(i) + ".jpg"), lu::bench::encode_jpeg(small.data(), w / 2, h / 2, 85, app1(i)));
          ++n;
        }
        break;
      case 3:
        if (i % 20 == 3) {
          auto next = scene(w, h, i, 1);
          put(folder / ("IMG_" + std::to_string(i) + "_1.jpg"), lu::bench::encode_jpeg(next.data(), w, h, 90, app1(i, 1)));
          ++n;
        }
        break;
      default: break;
    }
  }
  return 0;
}

int scan(const fs::path& corpus, const fs::path& work) {
  auto scanned = lu::bench::scan_folder(corpus, work);
  if (!scanned) return 1;
  std::printf("scan: %llu files in %.2f s (not part of the analysis figures)\n", (unsigned long long)scanned->files,
              scanned->seconds);
  return 0;
}

int analyse(const fs::path& work) {
  auto roots = lu::guard::writable_root(work);
  if (!roots) return 1;
  fs::path db_path = roots->roots.front() / "lumbra.db";
  auto conn = lu::db::open_job_db(*roots, db_path);
  if (!conn) return 1;
  lu::analysis::AnalysisParams params;
  params.side_dir = roots->roots.front() / "side";
  params.thumbs_dir = roots->roots.front() / "thumbs";
  std::vector<std::pair<std::string, Clock::time_point>> marks;
  std::map<std::string, long> peak_at_end;
  auto progress = [&](std::string_view phase, std::uint64_t, std::uint64_t) {
    if (!marks.empty() && marks.back().first == phase) return;
    if (!marks.empty()) peak_at_end[marks.back().first] = peak_mib();
    marks.emplace_back(std::string(phase), Clock::now());
  };
  std::atomic<bool> stop{false};
  auto t0 = Clock::now();
  auto summary = lu::analysis::run_analysis(*conn, 1, params, progress, stop);
  auto t1 = Clock::now();
  if (!summary) return std::fprintf(stderr, "analysis: %s\n", summary.error().text.c_str()), 1;
  for (std::size_t k = 0; k + 1 < marks.size(); ++k) {
    std::printf("  %-12s %8.3f s   peak %ld MiB\n", marks[k].first.c_str(),
                std::chrono::duration<double>(marks[k + 1].second - marks[k].second).count(),
                peak_at_end[marks[k].first]);
  }
  std::printf("analysis: %llu files, %llu clusters, %llu duplicates, %llu merged; total %.3f s, peak %ld MiB\n",
              (unsigned long long)summary->files, (unsigned long long)summary->candidate_clusters,
              (unsigned long long)summary->duplicates, (unsigned long long)summary->merged,
              std::chrono::duration<double>(t1 - t0).count(), peak_mib());
  for (const auto& c : summary->classes)
    std::printf("  class %-12s %llu groups, %llu files\n", c.cls.c_str(), (unsigned long long)c.groups,
                (unsigned long long)c.files);
  return summary->ledger_complete ? 0 : (std::fprintf(stderr, "the ledger does not add up\n"), 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) return make_corpus(argv[2], std::atoi(argv[3]));
  if (mode == "scan" && argc == 4) return scan(argv[2], argv[3]);
  if (mode == "analyse" && argc == 3) return analyse(argv[2]);
  std::fprintf(stderr, "usage: analysis_bench make <corpus> <photos> | scan <corpus> <work> | analyse <work>\n");
  return 2;
}
