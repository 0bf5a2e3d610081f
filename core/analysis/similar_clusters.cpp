// Candidate clusters: band buckets of the perceptual hashes, then burst identifiers,
// camera bursts by capture time, and same-capture links, over two union-find forests.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

#include "core/analysis/similar.hpp"

namespace lu::similar {

namespace {

constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kBands = 16;

using Hash = std::array<std::uint8_t, kHashBytes>;

struct Forests {
  UnionFind link;
  UnionFind burst;
  std::vector<bool> flag;  // linked into a burst
  explicit Forests(std::size_t n) : link(n), burst(n), flag(n, false) {}

  void burst_link(std::size_t a, std::size_t b) {
    link.unite(a, b);
    burst.unite(a, b);
    flag[a] = flag[b] = true;
  }
};

std::uint16_t band(const Hash& h, std::size_t b) {
  return static_cast<std::uint16_t>((h[2 * b] << 8) | h[2 * b + 1]);
}

// Steps 1 and 2. The buckets of one band are made by a counting sort over the 65,536
// band values, so they come out in (band, value) order with positions ascending, and only
// one band's buckets exist at a time.
void link_hash_pairs(std::span<const media::Media* const> media, std::uint32_t hamming_max,
                     std::uint64_t bucket_cap, Forests& f, std::uint64_t& hash_pairs) {
  std::vector<Hash> hashes;
  std::vector<std::uint32_t> hashed;  // positions with a usable hash, ascending
  for (std::size_t i = 0; i < media.size(); ++i) {
    const auto& ph = media[i]->phash;
    if (!ph || ph->size() != kHashBytes) continue;
    Hash h;
    std::memcpy(h.data(), ph->data(), kHashBytes);
    hashes.push_back(h);
    hashed.push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::uint32_t> start(65537);
  std::vector<std::uint32_t> order(hashed.size());  // indices into `hashed`
  std::vector<Hash> bucket;
  for (std::size_t b = 0; b < kBands; ++b) {
    std::fill(start.begin(), start.end(), 0);
    for (const Hash& h : hashes) ++start[band(h, b) + 1];
    for (std::size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t k = 0; k < hashes.size(); ++k) order[fill[band(hashes[k], b)]++] = k;
    for (std::size_t v = 0; v < 65536; ++v) {
      std::size_t lo = start[v], hi = start[v + 1], size = hi - lo;
      if (size < 2 || size > bucket_cap) continue;
      // The bucket's hashes side by side, so its pair loop stays in the cache.
      bucket.clear();
      for (std::size_t j = lo; j < hi; ++j) bucket.push_back(hashes[order[j]]);
      for (std::size_t j = 0; j < size; ++j) {
        std::size_t pj = hashed[order[lo + j]];
        for (std::size_t k = j + 1; k < size; ++k) {
          std::size_t pk = hashed[order[lo + k]];
          if (f.link.find(pj) == f.link.find(pk)) continue;
          if (hamming(std::span<const std::uint8_t>(bucket[j]), std::span<const std::uint8_t>(bucket[k])) > hamming_max) continue;
          f.link.unite(pj, pk);
          ++hash_pairs;
        }
      }
    }
  }
}

// Step 3: records that share a burst identifier, neighbour to neighbour.
void link_burst_ids(std::span<const media::Media* const> media, Forests& f, std::uint64_t& burst_links) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> lists;
  for (std::size_t i = 0; i < media.size(); ++i) {
    const auto& id = media[i]->burst_id;
    if (id && !id->empty()) lists[*id].push_back(i);
  }
  for (const auto& [id, members] : lists) {
    if (members.size() < 2) continue;
    burst_links += members.size() - 1;
    for (std::size_t k = 1; k < members.size(); ++k) f.burst_link(members[k - 1], members[k]);
  }
}

struct Shot {
  std::int64_t time;
  std::size_t pos;
};

// Step 4 on one camera's shots, sorted by time then position.
void link_camera_bursts(const std::vector<Shot>& shots, std::int64_t burst_secs, Forests& f,
                        std::uint64_t& burst_links) {
  for (std::size_t k = 1; k < shots.size(); ++k) {
    std::int64_t gap = shots[k].time - shots[k - 1].time;
    if (gap >= 1 && gap <= burst_secs) {
      f.burst_link(shots[k - 1].pos, shots[k].pos);
      ++burst_links;
    }
  }
  // Equal times join a burst only when one of them is already in one.
  for (std::size_t lo = 0; lo < shots.size();) {
    std::size_t hi = lo + 1;
    while (hi < shots.size() && shots[hi].time == shots[lo].time) ++hi;
    bool flagged = false;
    for (std::size_t k = lo; k < hi; ++k) flagged = flagged || f.flag[shots[k].pos];
    if (hi - lo >= 2 && flagged) {
      for (std::size_t k = lo + 1; k < hi; ++k) {
        f.burst_link(shots[lo].pos, shots[k].pos);
        ++burst_links;
      }
    }
    lo = hi;
  }
}

// Step 5 on one camera's shots: the same capture time and pixel size link, but make no burst.
void link_same_captures(std::span<const media::Media* const> media, std::vector<Shot> shots, Forests& f) {
  struct Key {
    std::int64_t time;
    std::uint32_t w, h;
    std::size_t pos;
    auto operator<=>(const Key&) const = default;
  };
  std::vector<Key> keys;
  for (const Shot& s : shots) {
    const auto& m = *media[s.pos];
    if (m.width && m.height) keys.push_back({s.time, *m.width, *m.height, s.pos});
  }
  std::sort(keys.begin(), keys.end());
  for (std::size_t k = 1; k < keys.size(); ++k) {
    const Key &a = keys[k - 1], &b = keys[k];
    if (a.time == b.time && a.w == b.w && a.h == b.h) f.link.unite(a.pos, b.pos);
  }
}

void link_cameras(std::span<const media::Media* const> media, std::int64_t burst_secs, Forests& f,
                  std::uint64_t& burst_links) {
  std::map<std::pair<std::string_view, std::string_view>, std::vector<Shot>> cameras;
  for (std::size_t i = 0; i < media.size(); ++i) {
    const auto& m = *media[i];
    if (!m.make || !m.model || !m.exif_dto) continue;
    auto time = parse_capture_time(*m.exif_dto);
    if (!time) continue;
    cameras[{*m.make, *m.model}].push_back({*time, i});
  }
  for (auto& [camera, shots] : cameras) {
    std::sort(shots.begin(), shots.end(),
              [](const Shot& a, const Shot& b) { return a.time != b.time ? a.time < b.time : a.pos < b.pos; });
    link_camera_bursts(shots, burst_secs, f, burst_links);
  }
  for (auto& [camera, shots] : cameras) link_same_captures(media, shots, f);
}

std::vector<std::vector<std::size_t>> sets_of(UnionFind& link, std::size_t n) {
  std::vector<std::uint32_t> size(n, 0);
  for (std::size_t i = 0; i < n; ++i) ++size[link.find(i)];
  std::vector<std::vector<std::size_t>> clusters;
  std::vector<std::uint32_t> slot(n, 0);
  // A root is its set's smallest member, so walking roots in ascending order orders the
  // clusters by their smallest member, and positions come in ascending order.
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t r = link.find(i);
    if (size[r] < 2) continue;
    if (r == i) {
      slot[r] = static_cast<std::uint32_t>(clusters.size());
      clusters.emplace_back().reserve(size[r]);
    }
    clusters[slot[r]].push_back(i);
  }
  return clusters;
}

}  // namespace

Candidates candidate_clusters(std::span<const media::Media* const> media, std::uint32_t hamming_max,
                              std::uint64_t bucket_cap, std::int64_t burst_secs) {
  Candidates out;
  Forests f(media.size());
  link_hash_pairs(media, hamming_max, bucket_cap, f, out.hash_pairs);
  link_burst_ids(media, f, out.burst_links);
  link_cameras(media, burst_secs, f, out.burst_links);
  out.clusters = sets_of(f.link, media.size());
  out.burst_root.resize(media.size());
  for (std::size_t i = 0; i < media.size(); ++i) out.burst_root[i] = f.burst.find(i);
  return out;
}

}  // namespace lu::similar
