// Reading benchmark: makes a corpus of photos and videos, then reads it the way a scan
// does. Modes:
//   read_bench make DIR PHOTOS VIDEOS VIDEO_MB   JPEG photos with EXIF, movies with moov last
//   read_bench full DIR                          full read + metadata of every file
//   read_bench hash DIR                          full read alone (bytes and BLAKE3), the
//                                                 part of a full read that b3sum also does
//   read_bench light DIR                         light read + metadata of every video
//   read_bench drop DIR                          drops every file's pages from the cache
// "full" and "hash" print: files bytes seconds files_per_s MB_per_s; "light": videos
// bytes_read bytes_per_video seconds.
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/corpus.hpp"
#include "core/source/read.hpp"
#include "core/source/read_light.hpp"
#include "core/source/read_source.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using lu::bench::be32;
using lu::bench::le32;
using lu::bench::make_jpeg;

int make_corpus(const fs::path& dir, int photos, int videos, int video_mb) {
  fs::create_directories(dir);
  std::mt19937 rng(42);
  for (int i = 0; i < photos; ++i) {
    std::ofstream(dir / ("IMG_" + std::to_string(i) + ".jpg"), std::ios::binary) << make_jpeg(1600, 1200, rng, i);
  }
  std::string chunk(1 << 20, '\0');
  for (int i = 0; i < videos; ++i) {
    std::ofstream f(dir / ("MOV_" + std::to_string(i) + ".mov"), std::ios::binary);
    f << be32(16) << "ftypqt  " << be32(0);
    std::uint64_t mdat = std::uint64_t(video_mb) << 20;
    f << be32(std::uint32_t(mdat + 8)) << "mdat";
    for (int m = 0; m < video_mb; ++m) {
      for (auto& c : chunk) c = char(rng());
      f.write(chunk.data(), std::streamsize(chunk.size()));
    }
    std::string mvhd = std::string(4, '\0') + be32(3'800'000'000u) + std::string(92, '\0');
    std::string moov = be32(std::uint32_t(8 + mvhd.size())) + "mvhd" + mvhd;
    f << be32(std::uint32_t(8 + moov.size())) << "moov" << moov;
  }
  return 0;
}

std::vector<fs::path> files_of(const fs::path& dir, const std::string& ext) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (ext.empty() || e.path().extension() == ext) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int full(const fs::path& dir, bool metadata) {
  lu::budget::Budget budget(1ull << 30);
  std::uint64_t bytes = 0;
  auto files = files_of(dir, "");
  auto t0 = Clock::now();
  for (const auto& p : files) {
    auto f = lu::read::MeteredFile::open(p);
    if (!f) return std::fprintf(stderr, "open %s: %s\n", p.c_str(), f.error().text.c_str()), 1;
    auto b = lu::read::read_and_hash(*f, {}, *f->file_size());
    if (!b) return std::fprintf(stderr, "read %s: %s\n", p.c_str(), b.error().text.c_str()), 1;
    if (metadata) {
      lu::scan::FileRecord r;
      bool photo = p.extension() == ".jpg";
      lu::read::read_file(*b, photo ? "jpg" : "mov", photo ? "photo" : "video", budget, r);
    }
    bytes += b->size;
  }
  double s = seconds_since(t0);
  std::printf("%zu %llu %.3f %.1f %.1f\n", files.size(), (unsigned long long)bytes, s, double(files.size()) / s,
              double(bytes) / s / 1e6);
  return 0;
}

int light(const fs::path& dir) {
  lu::budget::Budget budget(1ull << 30);
  std::uint64_t taken = 0;
  auto files = files_of(dir, ".mov");
  auto t0 = Clock::now();
  for (const auto& p : files) {
    auto f = lu::read::MeteredFile::open(p);
    if (!f) return 1;
    auto b = lu::read::light_read_file(*f, 0, *f->file_size(), lu::read::MediaKind::video);
    if (!b || !*b) return std::fprintf(stderr, "light read declined for %s\n", p.c_str()), 1;
    lu::scan::FileRecord r;
    lu::read::read_file(**b, "mov", "video", budget, r);
    taken += (*b)->bytes_read;
  }
  double s = seconds_since(t0);
  std::printf("%zu %llu %llu %.4f\n", files.size(), (unsigned long long)taken,
              (unsigned long long)(files.empty() ? 0 : taken / files.size()), s);
  return 0;
}

// posix_fadvise(DONTNEED) on every file, the way our uncached reader drops what it read.
int drop(const fs::path& dir) {
  for (const auto& p : files_of(dir, "")) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::fprintf(stderr, "open %s failed\n", p.c_str()), 1;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 6) return make_corpus(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "full" && argc == 3) return full(argv[2], true);
  if (mode == "hash" && argc == 3) return full(argv[2], false);
  if (mode == "drop" && argc == 3) return drop(argv[2]);
  if (mode == "light" && argc == 3) return light(argv[2]);
  std::fprintf(stderr, "usage: read_bench make DIR PHOTOS VIDEOS VIDEO_MB | full DIR | hash DIR | light DIR | drop DIR\n");
  return 2;
}
