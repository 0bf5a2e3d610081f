// Copy with metadata benchmark: every JPEG of a source folder is read once (proven against
// its BLAKE3), gets a corrected date, a zone and a position written into its EXIF head
// (the original head saved for the recovery folder) and is placed in a library folder
// through the write guard (".partial", sync, never-replacing rename, folder sync), with
// one worker or several. Prints files, bytes and seconds for bench/metadata_copy.sh to
// set beside `cp` and `exiftool -overwrite_original` writing the same tags.
// Usage: metadata_copy_bench gen DIR COUNT [WIDTH HEIGHT]   (default 4000 x 3000, 12 MP)
//        metadata_copy_bench run SRC LIB [WORKERS]          (default 1 worker)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/corpus.hpp"
#include "core/repair/enrich_copy.hpp"
#include "core/copy/staging_place.hpp"
#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBases = 4;  // distinct pictures; each file differs by its EXIF block

// A noisy colour picture of w x h, its own per seed, so the JPEG is camera-sized.
std::string base_picture(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
            static_cast<unsigned char>((x * (c + 1) + y * (3 - c)) / 16 + rng() % 16);
  return lu::bench::encode_jpeg(rgb.data(), w, h, 90);
}

int generate(const fs::path& dir, int count, int w, int h) {
  fs::create_directories(dir / "DCIM");
  std::vector<std::string> bases;
  for (int b = 0; b < kBases; ++b) bases.push_back(base_picture(w, h, 1000 + b));
  for (int i = 0; i < count; ++i) {
    // A camera's head: EXIF with make, model and an old date (the one to correct), no GPS.
    const std::string& jpeg = bases[i % kBases];
    const std::string payload = "Exif" + std::string(2, '\0') + lu::bench::exif_block(i) + std::to_string(i);
    const std::size_t len = payload.size() + 2;
    std::string seg = "\xFF\xE1" + std::string(1, static_cast<char>(len >> 8)) + std::string(1, static_cast<char>(len));
    std::ofstream(dir / "DCIM" / ("IMG_" + std::to_string(10000 + i) + ".JPG"), std::ios::binary)
        << jpeg.substr(0, 2) << seg << payload << jpeg.substr(2);
  }
  return 0;
}

struct Source {
  std::int64_t id = 0;
  fs::path rel;
  lu::library::CopyRequest request;
};

// Every file with the key the scan would have recorded (not timed; read through the page
// cache, so the sources stay cached for us as for cp).
std::vector<Source> survey(const fs::path& src) {
  std::vector<Source> out;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    lu::Bytes bytes(e.file_size());
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    lu::library::ContentKey key{lu::library::ContentKey::Kind::blake3, lu::hashio::blake3_hex(bytes)};
    out.push_back({static_cast<std::int64_t>(out.size() + 1), fs::relative(e.path(), src),
                   {key, e.path(), std::nullopt, bytes.size()}});
  }
  return out;
}

// The same facts for every file: the date the script's exiftool writes too.
lu::enrich::EnrichPlan plan_for(const std::vector<Source>& files) {
  lu::enrich::EnrichPlan plan;
  lu::enrich::EffectiveDate e;
  e.date = lu::dates::DateTime{2019, 7, 14, 15, 2, 11};
  e.tz_offset_min = 120;
  e.tz_source = "gps";
  e.gps = lu::enrich::GpsPoint{52.3798, 4.8997, 12.3};
  e.gps_from = "takeout_json";
  for (const auto& f : files) {
    plan.dates[f.id] = e;
    plan.facts[f.id] = {"JPG", {}};
  }
  return plan;
}

int run(const fs::path& src, const fs::path& lib, unsigned workers) {
  auto files = survey(src);
  auto plan = plan_for(files);
  auto roots = lu::guard::library_writable_roots(lib);
  if (!roots) {
    std::fprintf(stderr, "metadata_copy_bench: %s\n", roots.error().text.c_str());
    return 1;
  }
  for (const auto& f : files) fs::create_directories(lib / f.rel.parent_path());
  std::size_t next = 0;
  std::atomic<std::uint64_t> bytes{0}, rewritten{0};
  std::atomic<bool> failed{false};
  // Each worker takes a batch of files at a time, within the bounds of placing a batch,
  // as the library build's copy workers place theirs.
  std::mutex taking;
  auto take = [&](std::vector<const Source*>& batch) {
    std::lock_guard hold(taking);
    std::uint64_t size = 0;
    while (next < files.size() && batch.size() < lu::staging::kBatchFiles &&
           (batch.empty() || size + files[next].request.size <= lu::staging::kBatchBytes)) {
      size += files[next].request.size;
      batch.push_back(&files[next++]);
    }
  };
  auto work = [&] {
    lu::library::OpenZip slot;
    for (;;) {
      std::vector<const Source*> batch;
      take(batch);
      if (batch.empty() || failed) return;
      // Each copy is written as soon as it is made, so the disk takes its bytes while the
      // next one is made; the batch is synced and moved at its end.
      lu::enrich::EnrichedBatch placing(*roots, lib);
      for (const Source* f : batch) {
        auto copy = lu::enrich::copy_with_metadata(f->id, f->request, plan, slot);
        if (!copy || !*copy) {
          std::fprintf(stderr, "metadata_copy_bench: %s: %s\n", f->rel.c_str(),
                       copy ? "no copy" : copy.error().text.c_str());
          failed = true;
          return;
        }
        if ((*copy)->info.method == "exif") ++rewritten;
        placing.add(lib / f->rel, **copy);
      }
      auto answers = placing.commit();
      for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!answers[i]) {
          std::fprintf(stderr, "metadata_copy_bench: %s: %s\n", batch[i]->rel.c_str(), answers[i].error().text.c_str());
          failed = true;
          return;
        }
        bytes += answers[i]->bytes;
      }
    }
  };
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) return 1;
  // files, files whose head was rewritten, bytes written, seconds
  std::printf("%zu %llu %llu %.3f\n", files.size(), static_cast<unsigned long long>(rewritten.load()),
              static_cast<unsigned long long>(bytes.load()), secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc >= 4)
    return generate(argv[2], std::stoi(argv[3]), argc > 5 ? std::stoi(argv[4]) : 4000, argc > 5 ? std::stoi(argv[5]) : 3000);
  if (mode == "run" && argc >= 4) return run(argv[2], argv[3], argc > 4 ? static_cast<unsigned>(std::stoi(argv[4])) : 1);
  std::fprintf(stderr, "usage: metadata_copy_bench gen DIR COUNT [W H] | run SRC LIB [WORKERS]\n");
  return 2;
}
