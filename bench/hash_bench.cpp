// Hashing-read benchmark: hashio::hash_file_uncached over one file, BLAKE3 alone or
// BLAKE3 with SHA-256, printed as bytes, seconds and MB/s (10^6 bytes per second) for
// bench/hash.sh to set beside b3sum and sha256sum. Usage: hash_bench FILE b3|b3sha
#include <chrono>
#include <cstdio>
#include <string>

#include "core/store/hashio.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[2]) != "b3" && std::string(argv[2]) != "b3sha")) {
    std::fprintf(stderr, "usage: hash_bench FILE b3|b3sha\n");
    return 2;
  }
  bool sha = std::string(argv[2]) == "b3sha";
  auto start = std::chrono::steady_clock::now();
  auto out = lu::hashio::hash_file_uncached(argv[1], sha);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!out) {
    std::fprintf(stderr, "hash_bench: %s\n", out.error().text.c_str());
    return 1;
  }
  std::printf("%s %s %llu %.3f %.1f\n", out->blake3.c_str(), out->sha256 ? out->sha256->c_str() : "-",
              static_cast<unsigned long long>(out->bytes), secs, out->bytes / secs / 1e6);
  return 0;
}
