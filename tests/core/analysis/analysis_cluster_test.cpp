/*
 * Checks how a cluster of candidate photos is settled: which file leads, which others become group
 * members, which are written to the ledger, and which count as copies. Each test describes its
 * files as Rec rows; Cluster turns them into a CompareContext, and run() compares the candidates
 * as a single cluster. Digests, signatures and parameters are put into ctx between construction
 * and run(), because the comparison reads them from there. Since the paths do not exist, a result
 * can come only from those records or from a read that fails.
 */
#include "core/analysis/analysis_cluster.hpp"

#include <gtest/gtest.h>

#include "core/analysis/assets.hpp"

namespace lu::analysis {
namespace {

// Records only: no file is on disk, so every pair is settled by content keys, stored
// records or a failed read.
struct Rec {
  std::string rel;
  std::string key;
  std::uint32_t width = 4000, height = 3000;
  // Unset means nothing is recorded about decoding; false marks the file as damaged.
  std::optional<bool> decode_ok{};
  std::optional<std::vector<std::uint8_t>> phash{};
  std::optional<std::string> make{}, exif_dto{};
  std::size_t burst = SIZE_MAX;  // tag: records with one tag share a burst root
};

// A made-up content key of 64 equal characters, the length of a BLAKE3 hash in hex. Two records
// with the same letter count as byte-identical.
std::string key(char c) { return std::string(64, c); }

// The hash of a picture with detail (half its bits set) with its first `bits` bits
// flipped: hash_with_bits(a) and hash_with_bits(b) are |a - b| bits apart.
std::vector<std::uint8_t> hash_with_bits(std::size_t bits) {
  // 0x5a has four of its eight bits set, so the hash starts with 128 of 256. Flipping the first 20
  // bits in one hash and the first 22 in another leaves the two 2 bits apart.
  std::vector<std::uint8_t> h(32, 0x5a);
  for (std::size_t i = 0; i < bits; ++i) h[i / 8] ^= std::uint8_t(1u << (i % 8));
  return h;
}

// The hash of a picture with almost no detail: `ones` bits set, the rest clear.
std::vector<std::uint8_t> plain_hash(std::size_t ones) {
  // plain_hash(a) and plain_hash(b) are |a - b| bits apart as well, but with so few bits set that
  // closeness says little about the picture. `ones` must not exceed 256.
  std::vector<std::uint8_t> h(32, 0);
  for (std::size_t i = 0; i < ones; ++i) h[i / 8] |= std::uint8_t(1u << (i % 8));
  return h;
}

// Builds the comparison's input from the records: media, then assets, then candidates with their
// burst roots. The order is fixed, because each step indexes into the one before.
struct Cluster {
  CompareContext ctx;
  std::vector<std::size_t> tags;

  explicit Cluster(const std::vector<Rec>& recs) {
    auto root = std::make_shared<const std::filesystem::path>("/nonexistent-lumbra/p");
    std::int64_t id = 1;
    for (const auto& r : recs) {
      auto& m = ctx.media.add();
      m.id = id++;
      m.source_id = 1;
      m.source_kind = "folder";
      m.root = root;
      m.rel = ctx.media.keep(r.rel);
      m.display = ctx.media.keep("/nonexistent-lumbra/p/" + r.rel);
      m.blake3 = ctx.media.keep(r.key);
      m.size = 1000;
      m.ext = ctx.media.keep(r.rel.substr(r.rel.rfind('.') + 1));
      m.kind = m.ext == "mov" ? "video" : "photo";
      m.width = r.width;
      m.height = r.height;
      m.decode_ok = r.decode_ok;
      if (r.phash) m.phash = ctx.media.keep_bytes(*r.phash);
      if (r.make) m.make = ctx.media.keep(*r.make);
      if (r.exif_dto) m.exif_dto = ctx.media.keep(*r.exif_dto);
      // One tag is pushed per record, so tags has the same index as ctx.media and can be looked up
      // by an asset's primary file.
      tags.push_back(r.burst);
    }
    // Joins files that belong together, so a.jpg and a.mov become one asset with the photo as its
    // primary file.
    ctx.assets = assets::join_assets(ctx.media.records()).list;
    std::map<std::size_t, std::size_t> root_of_tag;
    for (std::size_t a = 0; a < ctx.assets.size(); ++a) {
      if (ctx.media[ctx.assets[a].primary].kind != "photo") continue;
      std::size_t pos = ctx.candidates.size();
      ctx.candidates.push_back(a);
      std::size_t tag = tags[ctx.assets[a].primary];
      // A record without a tag is its own root. Otherwise the first candidate with the tag becomes
      // the root, because emplace keeps an entry that is already there: tags 1, 1, 2, 2 give roots
      // 0, 0, 2, 2.
      ctx.burst_root.push_back(tag == SIZE_MAX ? pos : root_of_tag.emplace(tag, pos).first->second);
    }
    // The reverse of `candidates`, from asset index to candidate position. Assets whose primary
    // file is no photo stay empty.
    ctx.candidate_of.assign(ctx.assets.size(), std::nullopt);
    for (std::size_t p = 0; p < ctx.candidates.size(); ++p) ctx.candidate_of[ctx.candidates[p]] = p;
  }
  std::size_t file(std::string_view rel) const {
    for (std::size_t i = 0; i < ctx.media.size(); ++i)
      if (ctx.media[i].rel == rel) return i;
    throw std::runtime_error("no file");
  }
  // Finds an asset by its primary file. The name of a file that is only a further member, such as
  // a Live Photo's video, throws.
  std::size_t asset(std::string_view rel) const {
    for (std::size_t a = 0; a < ctx.assets.size(); ++a)
      if (ctx.assets[a].primary == file(rel)) return a;
    throw std::runtime_error("no asset");
  }
  ClusterOut run(Counts* counts = nullptr) {
    // Puts all candidates into one cluster without checking that they are linked; finding out
    // which belong together is left to compare_cluster. The counts sit in the local cache, so they
    // are copied out before it goes.
    std::vector<std::size_t> all(ctx.candidates.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    auto cache = new_verdict_cache(ctx, budget::Budget(1 << 30), std::nullopt);
    ClusterOut out = compare_cluster(cache, all);
    if (counts) *counts = cache.counts;
    return out;
  }
  // A draft without the two measured values, as expected when a pair was grouped but not measured.
  StoredDraft bare(std::string_view rel, AnalysisClass v, std::optional<std::string> x) const {
    return {asset(rel), file(rel), v, std::nullopt, std::nullopt, std::move(x)};
  }
};

TEST(CompareCluster, NothingForOneMemberOrADamagedLead) {
  EXPECT_EQ(Cluster({{"a.jpg", key('a')}}).run(), ClusterOut{});
  // Both damaged: the lead is damaged whatever the order.
  Cluster damaged({{"a.jpg", key('a'), 4000, 3000, false}, {"b.jpg", key('a'), 4000, 3000, false}});
  EXPECT_EQ(damaged.run(), ClusterOut{});
}

TEST(CompareCluster, ByteIdenticalCopyIsMergedIntoTheLead) {
  Cluster c({{"copy_of_a.jpg", key('a')}, {"a.jpg", key('a')}});  // the shorter name leads
  ClusterOut out = c.run();
  // Equal bytes need no measuring, so both values are exactly 0.0 rather than unset.
  StoredDraft d{c.asset("copy_of_a.jpg"), c.file("copy_of_a.jpg"), AnalysisClass::same_photo, 0.0, 0.0,
                "byte-identical main file"};
  ASSERT_EQ(out.members.size(), 1u);
  EXPECT_EQ(out.members[0], (MemberEntry{AnalysisClass::same_photo, c.file("a.jpg"), d}));
  ASSERT_EQ(out.ledger.size(), 1u);
  EXPECT_EQ(out.ledger[0], (LedgerDraft{c.file("copy_of_a.jpg"), LedgerOutcome::merged_into, c.file("a.jpg"),
                                        "same photo (byte-identical main file; same ICC profile, no embedded data lost)"}));
  // `copies` holds asset indexes, while the members' keeper and the ledger use file indexes;
  // mixing them up would go unnoticed where the two happen to be equal.
  EXPECT_EQ(out.copies, std::vector<std::uint64_t>{c.asset("copy_of_a.jpg")});
}

// Digests with the same tag are equal; different tags differ in the first byte of the first band,
// which is enough to make the pixels count as different.
PixelDigest digest(std::uint8_t tag) {
  PixelDigest d;
  d.width = 4000;
  d.height = 3000;
  d.layout = 3;
  d.complete = true;
  d.decoded_bytes = 1000;
  d.bands.assign(12, {});
  d.bands[0][0] = tag;
  return d;
}

TEST(CompareCluster, PixelIdenticalLivePhotoCarriesItsVideoAlong) {
  // Same shot (maker and capture time), equal pixel digests; both Live Photos with the
  // same video bytes.
  Rec a{"a.jpg", key('a'), 4000, 3000, {}, {}, "Canon", "2020-01-01 10:00:00"};
  Rec b{"b.jpg", key('b'), 4000, 3000, {}, {}, "Canon", "2020-01-01 10:00:00"};
  Cluster c({a, {"a.mov", key('v')}, b, {"b.mov", key('v')}});
  // Checks the setup first: without the video joined to its photo, the second ledger entry below
  // could not appear.
  ASSERT_EQ(c.ctx.assets[c.asset("b.jpg")].size(), 2u);
  c.ctx.digests[c.file("a.jpg")] = digest(1);
  c.ctx.digests[c.file("b.jpg")] = digest(1);
  Counts counts;
  ClusterOut out = c.run(&counts);
  ASSERT_EQ(out.members.size(), 1u);
  EXPECT_EQ(out.members[0].group, AnalysisClass::same_photo);
  EXPECT_FALSE(out.members[0].draft.x);
  ASSERT_EQ(out.ledger.size(), 2u);
  EXPECT_EQ(out.ledger[0].reason, "same photo (pixel-identical after rotation; same ICC profile, no embedded data lost)");
  // The copied photo is merged into the lead, and its video gets an entry of its own against the
  // lead's video, so no file of the copied asset is left without an outcome.
  EXPECT_EQ(out.ledger[1], (LedgerDraft{c.file("b.mov"), LedgerOutcome::duplicate_of, c.file("a.mov"),
                                        "byte-identical (BLAKE3), part of a copied asset"}));
  // One comparison of stored digests settled the pair, and nothing was read from disk.
  EXPECT_EQ(counts.digest_checks, 1u);
  EXPECT_EQ(counts.files_read, 0u);
}

TEST(CompareCluster, ResaveAddsAMemberOnly) {
  Rec a{"a.jpg", key('a'), 4000, 3000, {}, hash_with_bits(0)};
  Rec b{"b.jpg", key('b'), 4000, 3000, {}, hash_with_bits(3)};
  Cluster c({a, b});
  // Lets a resaved verdict rest on stored records, the only source here. The digests differ, so
  // the pixels are not identical, while the equal signatures say the pictures look the same.
  c.ctx.params.stored_verdicts.push_back(AnalysisClass::resaved);
  c.ctx.digests[c.file("a.jpg")] = digest(1);
  c.ctx.digests[c.file("b.jpg")] = digest(2);
  StoredSignature s;
  s.samples.fill(90);
  c.ctx.signatures[c.file("a.jpg")] = s;
  c.ctx.signatures[c.file("b.jpg")] = s;
  ClusterOut out = c.run();
  ASSERT_EQ(out.members.size(), 1u);
  EXPECT_EQ(out.members[0].group, AnalysisClass::resaved);
  EXPECT_EQ(out.members[0].keeper, c.file("a.jpg"));
  // A resave is shown as a group member but is no copy: it gets no ledger entry and is not listed
  // in `copies`.
  EXPECT_TRUE(out.ledger.empty());
  EXPECT_TRUE(out.copies.empty());
}

TEST(CompareCluster, DraftsAgainstALaterKeeperAreDroppedForLookalikesOfTheLead) {
  // A leads (largest); B and C are linked to each other only.
  Rec a{"a.jpg", key('a'), 5000, 4000, {}, hash_with_bits(0)};
  Rec b{"b.jpg", key('b'), 4000, 3000, {}, hash_with_bits(20)};
  Rec c_{"c.jpg", key('c'), 3000, 2000, {}, hash_with_bits(22)};
  // B lies 20 bits from A, C lies 22 from A, and B and C are only 2 apart. Even so, both end up
  // under A, the lead, and no entry names B as keeper.
  Cluster c({a, b, c_});
  ClusterOut out = c.run();
  ASSERT_EQ(out.members.size(), 2u);
  EXPECT_EQ(out.members[0], (MemberEntry{AnalysisClass::lookalike, c.file("a.jpg"),
                                         c.bare("b.jpg", AnalysisClass::lookalike, "perceptual hash 20 of 256 bits apart")}));
  EXPECT_EQ(out.members[1], (MemberEntry{AnalysisClass::lookalike, c.file("a.jpg"),
                                         c.bare("c.jpg", AnalysisClass::lookalike, "perceptual hash 22 of 256 bits apart")}));
}

TEST(CompareCluster, NoRoundsGivesBurstsAndLookalikesOnly) {
  Cluster c({{"a.jpg", key('a'), 5000, 4000, {}, {}, {}, {}, 1},
             {"b.jpg", key('a'), 4000, 3000, {}, {}, {}, {}, 1},
             {"c.jpg", key('a'), 3000, 2000, {}, {}, {}, {}, 2},
             {"d.jpg", key('a'), 2000, 1000, {}, {}, {}, {}, 2}});
  // Without rounds no pair is compared, so the equal keys do not produce a same_photo verdict;
  // groups come from burst roots and links alone.
  c.ctx.params.max_rounds = 0;
  ClusterOut out = c.run();
  // Each burst hangs on its own first photo, and the second burst is tied to the lead through
  // c.jpg. d.jpg is in its burst already and is not listed again under the lead.
  const std::vector<MemberEntry> want = {
      {AnalysisClass::burst, c.file("a.jpg"), c.bare("b.jpg", AnalysisClass::burst, std::nullopt)},
      {AnalysisClass::burst, c.file("c.jpg"), c.bare("d.jpg", AnalysisClass::burst, std::nullopt)},
      {AnalysisClass::lookalike, c.file("a.jpg"), c.bare("c.jpg", AnalysisClass::lookalike, "same camera and time")},
  };
  EXPECT_EQ(out.members, want);
  EXPECT_TRUE(out.ledger.empty());
}

TEST(CompareCluster, DamagedLaterKeeperEndsTheRoundsAndItsBurstIsSkipped) {
  // All linked by one maker and time; B and C are damaged and share a burst root.
  const std::string t = "2020-01-01 10:00:00";
  Cluster c({{"a.jpg", key('a'), 4000, 3000, {}, {}, "Canon", t},
             {"b.jpg", key('b'), 4000, 3000, false, {}, "Canon", t, 7},
             {"c.jpg", key('c'), 4000, 3000, false, {}, "Canon", t, 7}});
  Counts counts;
  ClusterOut out = c.run(&counts);
  // First round against the lead: neither can be read; no second round with B as keeper.
  ASSERT_EQ(out.members.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // B and C share tag 7, yet no burst entry appears for them, because a damaged file cannot be
    // the keeper of a burst.
    EXPECT_EQ(out.members[i].group, AnalysisClass::lookalike);
    EXPECT_EQ(out.members[i].keeper, c.file("a.jpg"));
    EXPECT_EQ(out.members[i].draft.x, "kept file: could not read the file");
  }
  EXPECT_EQ(counts.decode_failed, 1u);  // the lead's failed load, kept as the round's keeper
}

TEST(CompareCluster, LeadsFirstRoundBurstDraftIsKept) {
  const std::string t = "2020-01-01 10:00:00";
  Cluster c({{"a.jpg", key('a'), 4000, 3000, {}, {}, "Canon", t, 1}, {"b.jpg", key('b'), 4000, 3000, {}, {}, "Canon", t, 1}});
  c.ctx.digests[c.file("a.jpg")] = digest(1);
  c.ctx.digests[c.file("b.jpg")] = digest(2);
  StoredSignature s;
  s.samples.fill(90);
  c.ctx.signatures[c.file("a.jpg")] = s;
  c.ctx.signatures[c.file("b.jpg")] = s;
  ClusterOut out = c.run();
  ASSERT_EQ(out.members.size(), 1u);
  EXPECT_EQ(out.members[0].group, AnalysisClass::burst);
  // The note shows that the draft comes from the comparison round. A burst entry made without a
  // round has no note, as in the test with max_rounds = 0.
  EXPECT_EQ(out.members[0].draft.x, "estimated from the scan");
}

// The plain hashes are 6 bits apart, closer than the 20 bits that group the detailed pair, so
// distance alone would have joined them. Both sides need enough detail before a hash counts as
// evidence; the last case is the control that still forms a group.
TEST(CompareCluster, APictureWithAlmostNoDetailJoinsNoLookalikeOnItsHashAlone) {
  const std::string t = "2020-01-01 10:00:00";
  struct Case {
    const char* what;
    Rec lead, other;
    std::size_t members;
  };
  const Case cases[] = {
      // A night sky (a few bits set) and a flat grey frame (none): hashes 6 bits apart.
      {"plain lead, plain member", {"moon.jpg", key('a'), 5000, 4000, {}, plain_hash(6)},
       {"grey.jpg", key('b'), 4000, 3000, {}, plain_hash(0)}, 0},
      {"detailed lead, plain member", {"a.jpg", key('a'), 5000, 4000, {}, hash_with_bits(0)},
       {"grey.jpg", key('b'), 4000, 3000, {}, plain_hash(0)}, 0},
      {"plain lead, detailed member", {"grey.jpg", key('a'), 5000, 4000, {}, plain_hash(0)},
       {"b.jpg", key('b'), 4000, 3000, {}, hash_with_bits(20)}, 0},
      // The same shot of one camera is evidence beyond the hash: both plain, still a group.
      {"plain, same shot", {"moon.jpg", key('a'), 5000, 4000, {}, plain_hash(6), "Canon", t},
       {"moon2.jpg", key('b'), 5000, 4000, {}, plain_hash(0), "Canon", t}, 1},
      {"detailed pair", {"a.jpg", key('a'), 5000, 4000, {}, hash_with_bits(0)},
       {"b.jpg", key('b'), 4000, 3000, {}, hash_with_bits(20)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Cluster cl({c.lead, c.other});
    ClusterOut out = cl.run();
    // Must stay an ASSERT with the exact count: in the cases that expect no members the loop below
    // checks nothing.
    ASSERT_EQ(out.members.size(), c.members);
    for (const auto& m : out.members) {
      EXPECT_EQ(m.group, AnalysisClass::lookalike);
      EXPECT_EQ(m.keeper, cl.file(c.lead.rel));
    }
  }
}

}  // namespace
}  // namespace lu::analysis
