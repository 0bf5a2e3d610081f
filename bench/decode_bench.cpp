// Decoding benchmark: the scan's photo decode (JPEG at a reduced scale) with the
// perceptual hash and the capture signature, on generated 12-megapixel JPEGs. Modes:
//   decode_bench make DIR COUNT   COUNT photos of 4000 x 3000 (smooth scenes with grain)
//   decode_bench run DIR          decode + hash + signature of every file, one at a time
// "run" prints: photos seconds ms_per_photo peak_rss_kb (the bytes of one file are read
// before its clock starts, as the scan hands over bytes already in memory).
#include <cstddef>
#include <cstdio>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/corpus.hpp"
#include "core/source/signature.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// A scene of soft colour gradients with a little grain, so that the files are the size
// and texture of real photos rather than flat or pure noise.
std::vector<unsigned char> scene(int seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> phase(0, 6.28);
  // Channel k is centre + amp x sin(fx x u + fy x v + phase), computed as
  // sin(fx u) cos(fy v + p) + cos(fx u) sin(fy v + p) from tables per column and row.
  const double centre[3] = {128, 128, 128}, amp[3] = {100, 90, 80}, fx[3] = {6, 2, 5}, fy[3] = {3, 4, 5};
  double ph[3];
  for (double& p : ph) p = phase(rng);
  std::vector<double> su(3 * kWidth), cu(3 * kWidth), sv(3 * kHeight), cv(3 * kHeight);
  for (int k = 0; k < 3; ++k) {
    for (int x = 0; x < kWidth; ++x) su[k * kWidth + x] = std::sin(fx[k] * x / kWidth), cu[k * kWidth + x] = std::cos(fx[k] * x / kWidth);
    for (int y = 0; y < kHeight; ++y)
      sv[k * kHeight + y] = std::sin(fy[k] * y / kHeight + ph[k]), cv[k * kHeight + y] = std::cos(fy[k] * y / kHeight + ph[k]);
  }
  std::uniform_int_distribution<int> grain(-6, 6);
  std::vector<unsigned char> px(std::size_t{kWidth} * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int k = 0; k < 3; ++k) {
        const double v = centre[k] + amp[k] * (su[k * kWidth + x] * cv[k * kHeight + y] + cu[k * kWidth + x] * sv[k * kHeight + y]);
        px[(std::size_t(y) * kWidth + x) * 3 + k] = static_cast<unsigned char>(std::clamp(int(v) + grain(rng), 0, 255));
      }
  return px;
}

void write_jpeg(const fs::path& path, const std::vector<unsigned char>& px) {
  std::ofstream(path, std::ios::binary) << lu::bench::encode_jpeg(px.data(), kWidth, kHeight, 90);
}

int make(const fs::path& dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo%04d.jpg", i);
    write_jpeg(dir / name, scene(i));
  }
  return 0;
}

int run(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".jpg") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  lu::budget::Budget budget(1ull << 30);
  Clock::duration spent{};
  int hashed = 0;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    lu::scan::FileRecord record;
    record.ends_with_eoi = true;
    const auto start = Clock::now();
    lu::signature::decode_photo(bytes, record, budget);
    spent += Clock::now() - start;
    hashed += record.phash && record.signature ? 1 : 0;
  }
  if (hashed != static_cast<int>(files.size())) {
    std::fprintf(stderr, "decode_bench: %d of %zu photos were not hashed\n", int(files.size()) - hashed, files.size());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double s = std::chrono::duration<double>(spent).count();
  std::printf("%zu %.3f %.2f %ld\n", files.size(), s, 1000 * s / double(files.size()), usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) return make(argv[2], std::stoi(argv[3]));
  if (mode == "run" && argc == 3) return run(argv[2]);
  std::fprintf(stderr, "usage: decode_bench make DIR COUNT | run DIR\n");
  return 2;
}
