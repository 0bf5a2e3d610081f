// Candidate clustering benchmark: generated Media records carrying perceptual hashes
// (unrelated photos, families of near copies, a crowd of near-uniform pictures whose band
// buckets pass the cap) and camera bursts, clustered by similar::candidate_clusters.
// Prints one line for bench/similar.sh: records, clusters, hash pairs, burst links, pair
// tests made in buckets within the cap, seconds, pair tests per second, the bytes of one
// record, the resident memory of the input and the peak added by the clustering (KiB).
// Usage: similar_bench RECORDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/analysis/similar.hpp"

using lu::media::Media;

namespace {

using Hash = std::vector<std::uint8_t>;

Hash random_hash(std::mt19937_64& gen) {
  Hash h(32);
  for (auto& b : h) b = static_cast<std::uint8_t>(gen());
  return h;
}

Hash flip_bits(Hash h, int bits, std::mt19937_64& gen) {
  for (int i = 0; i < bits; ++i) h[gen() % 32] ^= static_cast<std::uint8_t>(1u << (gen() % 8));
  return h;
}

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// 70 % unrelated, 20 % families of 2 to 5 near copies, 5 % near-uniform pictures (few
// set bits: their band buckets hold far more than the cap), 5 % camera bursts of 3 to 8
// shots a second apart, every fourth burst also carrying a burst identifier.
// The records live in a MediaList as the loader builds them: texts and hashes kept by the list.
lu::media::MediaList generate(std::size_t n) {
  std::mt19937_64 gen(7);
  lu::media::MediaList media;
  media.reserve(n);
  auto push = [&](const Hash& h) -> Media& {
    Media& m = media.add();
    m.kind = media.shared("photo");
    m.phash = media.keep_bytes(h);
    return m;
  };
  while (media.size() < n) {
    auto r = gen() % 100;
    if (r < 70) {
      push(random_hash(gen));
    } else if (r < 90) {
      Hash base = random_hash(gen);
      for (std::size_t k = 0, size = 2 + gen() % 4; k < size && media.size() < n; ++k)
        push(flip_bits(base, static_cast<int>(gen() % 12), gen));
    } else if (r < 95) {
      push(flip_bits(Hash(32, 0), static_cast<int>(gen() % 6), gen));
    } else {
      int second = static_cast<int>(gen() % 3000);
      std::string camera = "Model " + std::to_string(gen() % 40);
      bool tagged = gen() % 4 == 0;
      std::string id = "burst-" + std::to_string(media.size());
      for (std::size_t k = 0, size = 3 + gen() % 6; k < size && media.size() < n; ++k, ++second) {
        Media& m = push(random_hash(gen));
        m.make = media.shared("Maker");
        m.model = media.shared(camera);
        m.exif_dto = media.keep("2021-06-" + two(1 + second / 3600 % 28) + " " + two(second / 60 % 24) + ":" +
                                two(second % 60) + ":" + two(static_cast<int>(k) % 60));
        m.width = 4000;
        m.height = 3000;
        if (tagged) m.burst_id = media.shared(id);
      }
    }
  }
  return media;
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return -1;
}

// Pairs of records that share a band bucket of at most `cap` members: every pair the
// clustering looks at (it measures those not joined already).
std::uint64_t pairs_within_cap(const lu::media::MediaList& media, std::uint64_t cap) {
  std::uint64_t pairs = 0;
  std::vector<std::uint32_t> count(65536);
  for (int b = 0; b < 16; ++b) {
    std::fill(count.begin(), count.end(), 0);
    for (const auto& m : media)
      if (m.phash && m.phash->size() == 32) ++count[((*m.phash)[2 * b] << 8) | (*m.phash)[2 * b + 1]];
    for (std::uint64_t c : count)
      if (c >= 2 && c <= cap) pairs += c * (c - 1) / 2;
  }
  return pairs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: similar_bench RECORDS\n");
    return 2;
  }
  auto media = generate(std::strtoull(argv[1], nullptr, 10));
  std::vector<const Media*> ptrs;
  for (const auto& m : media) ptrs.push_back(&m);
  std::uint64_t pairs = pairs_within_cap(media, 2000);

  long input_kib = status_kib("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // starts the peak over from here
  auto a = std::chrono::steady_clock::now();
  auto c = lu::similar::candidate_clusters(ptrs, 32, 2000, 2);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
  long peak_kib = status_kib("VmHWM:");

  std::printf("%zu %zu %llu %llu %llu %.3f %.0f %zu %ld %ld\n", media.size(), c.clusters.size(),
              static_cast<unsigned long long>(c.hash_pairs), static_cast<unsigned long long>(c.burst_links),
              static_cast<unsigned long long>(pairs), s, double(pairs) / s, sizeof(Media), input_kib,
              peak_kib - input_kib);
  return 0;
}
