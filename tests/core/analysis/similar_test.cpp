#include "core/analysis/similar.hpp"

#include <gtest/gtest.h>

#include <random>

namespace lu::similar {
namespace {

using media::Media;
using Hash = std::vector<std::uint8_t>;
using Clusters = std::vector<std::vector<std::size_t>>;

Hash random_hash(std::mt19937& gen) {
  Hash h(32);
  for (auto& b : h) b = static_cast<std::uint8_t>(gen());
  return h;
}

// Flips `bits` bits of the hash, starting at bit `from` (bit i lies in byte i / 8).
Hash flip(Hash h, std::size_t from, std::size_t bits) {
  for (std::size_t i = from; i < from + bits; ++i) h[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
  return h;
}

// Records hold their hash as a view: the bytes are kept here for the whole test program.
Media with_hash(const Hash& h) {
  static media::MediaList store;
  Media m;
  m.kind = "photo";
  m.phash = store.keep_bytes(h);
  return m;
}

// Every caller passes literals, which outlive the records.
Media shot(std::string_view make, std::string_view model, std::string_view dto) {
  Media m;
  m.kind = "photo";
  m.make = make;
  m.model = model;
  m.exif_dto = dto;
  return m;
}

Candidates run(const std::vector<Media>& media, std::uint32_t hamming_max = 32, std::uint64_t cap = 2000,
               std::int64_t burst_secs = 2) {
  std::vector<const Media*> ptrs;
  for (const auto& m : media) ptrs.push_back(&m);
  return candidate_clusters(ptrs, hamming_max, cap, burst_secs);
}

TEST(Similar, HammingCountsBitsAndMissingBytes) {
  Hash a(32, 0), b(32, 0);
  b[0] = 0xff;
  b[31] = 0x01;
  EXPECT_EQ(hamming(a, b), 9u);
  EXPECT_EQ(hamming(std::optional<Hash>(a), std::nullopt), 256u);
  EXPECT_EQ(hamming(Hash{0x0f}, Hash{0x00, 0x00, 0x00}), 4u + 16u);
  EXPECT_EQ(hamming(std::optional<Hash>(), std::optional<Hash>()), 0u);
}

TEST(Similar, LowDetailIsAHashWhoseBitsNearlyAllAgree) {
  const struct {
    Hash hash;
    bool low;
  } cases[] = {
      {Hash(32, 0x00), true},   // a flat frame: no pixel brighter than its left neighbour
      {Hash(32, 0xff), true},   // a smooth ramp
      {Hash{}, false},          // no hash: no evidence either way
      {Hash(32, 0x5a), false},  // half the bits set, as in most photos
  };
  for (const auto& c : cases) EXPECT_EQ(low_detail(c.hash), c.low) << c.hash.size();
  // The bound: fewer than 16 of 256 bits against the majority.
  Hash h(32, 0x00);
  h[0] = h[1] = 0xff;
  EXPECT_FALSE(low_detail(h));
  h[1] = 0x7f;
  EXPECT_TRUE(low_detail(h));
  for (auto& b : h) b = static_cast<std::uint8_t>(~b);
  EXPECT_TRUE(low_detail(h));
}

TEST(Similar, UnionFindRootIsAlwaysTheSmallestMember) {
  UnionFind f(6);
  f.unite(5, 4);
  f.unite(4, 3);
  f.unite(3, 5);
  EXPECT_EQ(f.find(5), 3u);
  f.unite(1, 5);
  for (std::size_t i : {1, 3, 4, 5}) EXPECT_EQ(f.find(i), 1u);
  EXPECT_EQ(f.find(0), 0u);
  EXPECT_EQ(f.find(2), 2u);
  EXPECT_FALSE(f.unite(4, 1));
}

TEST(Similar, EmptyInputGivesNothing) {
  auto c = run({});
  EXPECT_TRUE(c.clusters.empty());
  EXPECT_TRUE(c.burst_root.empty());
  EXPECT_EQ(c.hash_pairs, 0u);
  EXPECT_EQ(c.burst_links, 0u);
}

TEST(Similar, HashPairsJoinWithinTheDistanceAndAreCountedOnce) {
  std::mt19937 gen(1);
  Hash a = random_hash(gen), far = random_hash(gen);
  // Differences kept out of band 0 (bits 0..15), so every pair below shares a bucket.
  std::vector<Media> media = {with_hash(a), with_hash(a), with_hash(flip(a, 16, 32)), with_hash(flip(a, 16, 33)),
                              with_hash(far)};
  auto c = run(media);
  // 0 and 1 meet in all 16 buckets but are measured once; 2 is 32 bits away and joins;
  // 3 is 33 bits from 0 and 1 away from 2, so it joins through 2 (a chain).
  EXPECT_EQ(c.clusters, (Clusters{{0, 1, 2, 3}}));
  EXPECT_EQ(c.hash_pairs, 3u);

  std::vector<Media> alone = {with_hash(a), with_hash(flip(a, 16, 33))};
  EXPECT_TRUE(run(alone).clusters.empty());
}

TEST(Similar, OnlyHashesThatShareABandAreCompared) {
  Hash a(32, 0);
  // One differing bit in every band: 16 bits apart, no bucket in common.
  Hash b = a;
  for (std::size_t band = 0; band < 16; ++band) b[2 * band] ^= 0x01;
  EXPECT_EQ(hamming(a, b), 16u);
  EXPECT_TRUE(run({with_hash(a), with_hash(b)}).clusters.empty());
  // At most 15 differing bits always leave one band equal.
  Hash c = a;
  for (std::size_t band = 0; band < 15; ++band) c[2 * band] ^= 0x01;
  EXPECT_EQ(run({with_hash(a), with_hash(c)}).clusters, (Clusters{{0, 1}}));
}

TEST(Similar, HashesOfOtherLengthsTakeNoPartButCanJoinByBurst) {
  Hash a(32, 7);
  Media short_hash = with_hash(Hash(31, 7));
  short_hash.burst_id = "B1";
  Media none;
  none.kind = "photo";
  none.burst_id = "B1";
  auto c = run({with_hash(a), short_hash, none});
  EXPECT_EQ(c.clusters, (Clusters{{1, 2}}));
  EXPECT_EQ(c.hash_pairs, 0u);
  EXPECT_EQ(c.burst_links, 1u);
}

// Records that share band 0 and no other band, so only the band-0 bucket can pair them.
std::vector<Media> one_shared_band(std::size_t n) {
  std::vector<Media> media;
  for (std::size_t i = 0; i < n; ++i) {
    Hash h(32, 0);
    for (std::size_t band = 1; band < 16; ++band) {
      h[2 * band] = static_cast<std::uint8_t>((i + 1) >> 8);
      h[2 * band + 1] = static_cast<std::uint8_t>(i + 1);
    }
    media.push_back(with_hash(h));
  }
  return media;
}

TEST(Similar, ABucketAboveTheCapIsSkippedWhole) {
  auto at_cap = run(one_shared_band(2000), 256, 2000);
  ASSERT_EQ(at_cap.clusters.size(), 1u);
  EXPECT_EQ(at_cap.clusters[0].size(), 2000u);
  EXPECT_EQ(at_cap.hash_pairs, 1999u);

  auto over = one_shared_band(2001);
  EXPECT_TRUE(run(over, 256, 2000).clusters.empty());
  // The same records still join through another band.
  Hash twin(over[7].phash->begin(), over[7].phash->end());
  twin[0] = 0xff;  // leaves the crowded band-0 bucket, keeps bands 1..15 of record 7
  over.push_back(with_hash(twin));
  auto c = run(over, 256, 2000);
  EXPECT_EQ(c.clusters, (Clusters{{7, 2001}}));
  EXPECT_EQ(c.hash_pairs, 1u);
}

TEST(Similar, CameraBurstsLinkGapsOfOneToBurstSecs) {
  std::vector<Media> media = {
      shot("Canon", "R5", "2021-05-01 10:00:00"), shot("Canon", "R5", "2021-05-01 10:00:02"),  // 2 s: link
      shot("Canon", "R5", "2021-05-01 10:00:05"),                                              // 3 s: none
      shot("Canon", "R6", "2021-05-01 10:00:06"),  // another model: its own list
      shot("Canon", "R5", "2021-05-01 10:00:06"),  // 1 s after position 2: link
  };
  auto c = run(media);
  EXPECT_EQ(c.clusters, (Clusters{{0, 1}, {2, 4}}));
  EXPECT_EQ(c.burst_links, 2u);
  EXPECT_EQ(c.burst_root, (std::vector<std::size_t>{0, 0, 2, 3, 2}));
}

TEST(Similar, EqualTimesJoinABurstOnlyWhenOneOfThemIsInOne) {
  auto same_second = [] {
    return std::vector<Media>{shot("Sony", "A7", "2020-01-01 12:00:00"), shot("Sony", "A7", "2020-01-01 12:00:00"),
                              shot("Sony", "A7", "2020-01-01 12:00:00")};
  };
  auto alone = run(same_second());
  EXPECT_TRUE(alone.clusters.empty());
  EXPECT_EQ(alone.burst_root, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(alone.burst_links, 0u);

  // A fourth shot one second later links the last of the run; the run then joins its first.
  auto followed = same_second();
  followed.push_back(shot("Sony", "A7", "2020-01-01 12:00:01"));
  auto c = run(followed);
  EXPECT_EQ(c.clusters, (Clusters{{0, 1, 2, 3}}));
  EXPECT_EQ(c.burst_links, 1u + 2u);
  EXPECT_EQ(c.burst_root, (std::vector<std::size_t>{0, 0, 0, 0}));

  // A shared burst identifier flags one of them: the equal-time pass adds 2, counted also
  // for the pair the identifier already joined.
  auto tagged = same_second();
  tagged[1].burst_id = "X";
  Media other = shot("Other", "Cam", "1999-01-01 00:00:00");
  other.burst_id = "X";
  tagged.push_back(other);
  auto t = run(tagged);
  EXPECT_EQ(t.clusters, (Clusters{{0, 1, 2, 3}}));
  EXPECT_EQ(t.burst_links, 1u + 2u);
}

TEST(Similar, SameCaptureJoinsAClusterButNoBurst) {
  Media a = shot("Apple", "iPhone 12", "2022-07-04 18:30:00");
  a.width = 4032;
  a.height = 3024;
  Media b = a;
  Media c = a;
  c.height = 3000;  // another size: no link
  auto r = run({a, b, c});
  EXPECT_EQ(r.clusters, (Clusters{{0, 1}}));
  EXPECT_EQ(r.burst_root, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(r.burst_links, 0u);
}

TEST(Similar, CaptureTimesThatDoNotParseGiveNoCameraLink) {
  for (const char* bad : {"", "2021:05:01 10:00:00", "2021-02-30 10:00:00", "2021-05-01 24:00:00",
                          "2021-05-01T10:00:00", "2021-05-01 10:00:00.5"}) {
    auto r = run({shot("C", "M", bad), shot("C", "M", "2021-05-01 10:00:01")});
    EXPECT_TRUE(r.clusters.empty()) << bad;
  }
  // Empty make and model texts still name a camera.
  EXPECT_EQ(run({shot("", "", "2021-05-01 10:00:00"), shot("", "", "2021-05-01 10:00:01")}).clusters,
            (Clusters{{0, 1}}));
  EXPECT_EQ(parse_capture_time("1970-01-01 00:00:01"), 1);
  EXPECT_EQ(parse_capture_time("2000-02-29 00:00:00"), 951782400);
}

}  // namespace
}  // namespace lu::similar
