// Placing benchmark: puts every file of a source folder into a library folder, copied
// from the source (proof, sync, never-replacing rename, folder sync) file by file with
// staging::place_file ("source") or a batch at a time with staging::place_batch ("batch"),
// or moved in from read-once staged copies ("staged"), and prints files, bytes, seconds
// and MB/s (10^6 bytes per second) for bench/place.sh to set beside `cp` and `b3sum`.
// Usage: place_bench gen DIR PHOTOS PHOTO_KB VIDEOS VIDEO_MB
//        place_bench source|batch|staged SRC LIB [WORKERS]   (default 1 worker)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"
#include "core/copy/staging_place.hpp"
#include "core/copy/staging.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void write_random(const fs::path& p, std::size_t size, std::mt19937_64& gen) {
  std::vector<std::uint64_t> buf((size + 7) / 8);
  for (auto& w : buf) w = gen();
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(size));
}

int generate(const fs::path& dir, int photos, int photo_kb, int videos, int video_mb) {
  std::mt19937_64 gen(42);
  fs::create_directories(dir / "DCIM");
  fs::create_directories(dir / "Movies");
  for (int i = 0; i < photos; ++i) {
    // Sizes spread around the given mean, as a camera's photos are.
    std::size_t size = static_cast<std::size_t>(photo_kb) * 1024 * (50 + gen() % 101) / 100;
    write_random(dir / "DCIM" / ("IMG_" + std::to_string(10000 + i) + ".JPG"), size, gen);
  }
  for (int i = 0; i < videos; ++i)
    write_random(dir / "Movies" / ("VID_" + std::to_string(i) + ".MOV"), static_cast<std::size_t>(video_mb) << 20, gen);
  return 0;
}

struct Source {
  fs::path rel;
  lu::library::CopyRequest request;
};

// Every file of the folder with the key the scan would have recorded (not timed).
std::vector<Source> survey(const fs::path& src) {
  std::vector<Source> out;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    // Read through the page cache, so the sources stay cached for placing as for cp.
    std::ifstream in(e.path(), std::ios::binary);
    lu::Bytes bytes(e.file_size());
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    lu::library::ContentKey key{lu::library::ContentKey::Kind::blake3, lu::hashio::blake3_hex(bytes)};
    out.push_back({fs::relative(e.path(), src), {key, e.path(), std::nullopt, bytes.size()}});
  }
  return out;
}

// Stages every file the way the scan's pass does, waiting for the staging thread to keep
// up so that every file under the staging limits is staged (not timed as placing).
double stage_all(const std::vector<Source>& files, const fs::path& lib) {
  auto start = Clock::now();
  auto staging = lu::staging::open_staging(lib);
  if (!staging) {
    std::fprintf(stderr, "place_bench: %s\n", staging.error().text.c_str());
    std::exit(1);
  }
  for (const auto& f : files) {
    std::ifstream in(f.request.source, std::ios::binary);
    auto bytes = std::make_shared<lu::Bytes>(f.request.size);
    in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    while ((*staging)->in_flight->load() + bytes->size() > (*staging)->budget && (*staging)->in_flight->load() > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lu::staging::offer(**staging, f.request.key.text, std::move(bytes));
  }
  auto sum = lu::staging::finish_staging(**staging);
  if (!sum) {
    std::fprintf(stderr, "place_bench: %s\n", sum.error().text.c_str());
    std::exit(1);
  }
  lu::staging::forget_registry(lib);
  std::fprintf(stderr, "staged %llu files (%llu bytes) in %.3f s\n", static_cast<unsigned long long>(sum->files),
               static_cast<unsigned long long>(sum->bytes), std::chrono::duration<double>(Clock::now() - start).count());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

enum class Mode { source, batch, staged };

// The next batch of files from `next` on, within the bounds the batch path asks for.
std::vector<lu::staging::PlaceJob> take_batch(const std::vector<Source>& files, std::size_t& next,
                                              const fs::path& lib) {
  std::vector<lu::staging::PlaceJob> jobs;
  std::uint64_t bytes = 0;
  while (next < files.size() && jobs.size() < lu::staging::kBatchFiles &&
         (jobs.empty() || bytes + files[next].request.size <= lu::staging::kBatchBytes)) {
    bytes += files[next].request.size;
    jobs.push_back({lib / files[next].rel, files[next].request});
    ++next;
  }
  return jobs;
}

// Places every file with `workers` threads taking files (or batches) in turn, each with
// its own open zip slot, as the library build's copy workers do.
int place_all(const fs::path& src, const fs::path& lib, Mode mode, unsigned workers) {
  auto files = survey(src);
  auto roots = lu::guard::library_writable_roots(lib);
  if (!roots) {
    std::fprintf(stderr, "place_bench: %s\n", roots.error().text.c_str());
    return 1;
  }
  for (const auto& f : files) fs::create_directories(lib / f.rel.parent_path());
  if (mode == Mode::staged) stage_all(files, lib);
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> failed{false};
  std::mutex batches;
  std::size_t next_batch = 0;
  auto work_batches = [&] {
    lu::library::OpenZip slot;
    for (;;) {
      std::vector<lu::staging::PlaceJob> jobs;
      {
        std::lock_guard hold(batches);
        jobs = take_batch(files, next_batch, lib);
      }
      if (jobs.empty() || failed) return;
      auto answers = lu::staging::place_batch(*roots, jobs, slot, nullptr);
      for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!answers[i]) {
          std::fprintf(stderr, "place_bench: %s: %s\n", jobs[i].target.c_str(), answers[i].error().text.c_str());
          failed = true;
          return;
        }
        bytes += answers[i]->bytes;
      }
    }
  };
  auto work_files = [&] {
    lu::library::OpenZip slot;
    for (std::size_t i = next++; i < files.size() && !failed; i = next++) {
      const auto& f = files[i];
      auto placed = lu::staging::place_file(*roots, lib / f.rel, f.request, slot, nullptr);
      if (!placed) {
        std::fprintf(stderr, "place_bench: %s: %s\n", f.rel.c_str(), placed.error().text.c_str());
        failed = true;
        return;
      }
      bytes += placed->bytes;
    }
  };
  auto work = [&] { mode == Mode::batch ? work_batches() : work_files(); };
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) return 1;
  std::printf("%zu %llu %.3f %.1f\n", files.size(), static_cast<unsigned long long>(bytes.load()), secs,
              bytes.load() / secs / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 6 && a[0] == "gen") return generate(a[1], std::stoi(a[2]), std::stoi(a[3]), std::stoi(a[4]), std::stoi(a[5]));
  if ((a.size() == 3 || a.size() == 4) && (a[0] == "source" || a[0] == "batch" || a[0] == "staged")) {
    unsigned workers = a.size() == 4 ? static_cast<unsigned>(std::max(1, std::stoi(a[3]))) : 1;
    Mode mode = a[0] == "source" ? Mode::source : a[0] == "batch" ? Mode::batch : Mode::staged;
    return place_all(a[1], a[2], mode, workers);
  }
  std::fprintf(stderr, "usage: place_bench gen DIR PHOTOS PHOTO_KB VIDEOS VIDEO_MB\n"
                       "       place_bench source|batch|staged SRC LIB [WORKERS]\n");
  return 2;
}
