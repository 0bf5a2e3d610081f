// Look-alike candidates found without reading any image: from the perceptual hashes,
// burst identifiers, cameras and capture times the scan stored. Assumes 32-byte
// (256-bit) hashes; never compares all pairs: only records that share a 16-bit band of
// their hash exactly are measured, and a band value shared by more than `bucket_cap`
// records is not followed at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/scan/media_record.hpp"

namespace lu::similar {

// Differing bits over the bytes both hashes have, plus 8 for every byte by which the
// longer exceeds the shorter; an absent hash counts as empty.
std::uint32_t hamming(std::optional<std::span<const std::uint8_t>> a, std::optional<std::span<const std::uint8_t>> b);
std::uint32_t hamming(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
inline std::uint32_t hamming(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  return hamming(std::span<const std::uint8_t>(a), std::span<const std::uint8_t>(b));
}

// True for the hash of a picture with almost no detail (a flat grey frame, a night sky):
// nearly every bit of a difference hash says the same, so such hashes sit close to one
// another and to any dark or plain photo whatever they show. Fewer than one bit in
// sixteen differs from the hash's majority; an empty hash is no evidence either way (false).
bool low_detail(std::span<const std::uint8_t> hash);

// A disjoint-set forest over positions 0..n-1 whose root is always the smallest member
// of its set, whatever the order of unions. find() shortens the walked path.
class UnionFind {
 public:
  explicit UnionFind(std::size_t n);
  std::size_t find(std::size_t i);
  // Joins the sets of a and b; false when they were already one set.
  bool unite(std::size_t a, std::size_t b);
  std::size_t size() const { return parent_.size(); }

 private:
  std::vector<std::uint32_t> parent_;
};

struct Candidates {
  // Sets of the link forest with at least two members; members ascending, clusters
  // ordered by their smallest member.
  std::vector<std::vector<std::size_t>> clusters;
  // For each position, the smallest position of its set in the burst forest.
  std::vector<std::size_t> burst_root;
  std::uint64_t hash_pairs = 0;   // unions made by perceptual-hash pairs
  std::uint64_t burst_links = 0;  // burst links made, counted per linked pair
};

// Candidate clusters of `media` (positions 0..n-1 in the given order). Pure; never fails.
Candidates candidate_clusters(std::span<const media::Media* const> media, std::uint32_t hamming_max,
                              std::uint64_t bucket_cap, std::int64_t burst_secs);

// The seconds since 1970 of a capture time written exactly "YYYY-MM-DD HH:MM:SS" (a valid
// calendar date and time of day); none for anything else.
std::optional<std::int64_t> parse_capture_time(std::string_view text);

}  // namespace lu::similar
