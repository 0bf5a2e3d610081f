/*
 * Builds the two binary column values by hand, checks which layouts the parsers accept, then
 * stores such values and loads them back for clustered files. The fixture writes a value with set,
 * and load derives media, assets, candidates and clusters from the database for the two loaders.
 * Both loaders also feed an InputHasher, and the tests compare its digest with one fed by hand to
 * see exactly which values were taken in. load must run before candidate_of or index_of, since
 * these search the media list it fills.
 */
#include "core/analysis/analysis_stored_evidence.hpp"

#include <gtest/gtest.h>

#include "support/jobdb.hpp"
#include "support/media_rows.hpp"

namespace lu::analysis {
namespace {

using Blob = std::vector<std::uint8_t>;

// Writes the lowest byte first, so 640 (0x280) becomes 80 02 00 00. The blob must already reach
// four bytes past the offset.
void put_u32(Blob& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

// A pixel-digest value with the given height and number of band entries.
Blob digest_value(std::uint32_t height, std::size_t bands, std::uint8_t version = 1, std::uint8_t layout = 3) {
  // A 51-byte header is followed by 16 bytes per band. Height and band count are not checked
  // against each other, so a test can build a mismatched value.
  Blob b(51 + 16 * bands, 0);
  b[0] = version;
  b[1] = 0b011;  // complete, ICC
  b[2] = layout;
  put_u32(b, 3, 640);
  put_u32(b, 7, height);
  // Only the lowest byte of the count is set; the bytes up to the ICC digest at 19 stay zero, so
  // it reads back as 16.
  b[11] = 0x10;  // decoded bytes 16
  b[19] = 0xAA;  // ICC digest
  // Each band starts with its own number, so reading 2 from bands[1][0] shows that the second band
  // was cut at byte 67.
  for (std::size_t i = 0; i < bands; ++i) b[51 + 16 * i] = std::uint8_t(i + 1);
  return b;
}

// The accepted size is 11 header bytes plus 1024 samples, 1035 in all. Everything is filled with 7
// first, and the header is then written over it.
Blob signature_value(std::size_t size = 1035, std::uint8_t version = 1) {
  Blob b(size, 7);
  b[0] = version;
  // Skips the header fields when a short size has no room for them; byte 0 is written regardless,
  // so the size must be at least 1.
  if (size >= 11) {
    put_u32(b, 1, 4000);
    put_u32(b, 5, 3000);
    b[9] = 0x34;
    b[10] = 0x12;
  }
  return b;
}

TEST(StoredEvidence, PixelDigestLayoutRules) {
  struct Case {
    const char* what;
    Blob value;
    bool accepted;
  };
  // The band count has to be the height divided by 256, rounded up: 0 gives 0, 256 gives 1 and 257
  // gives 2.
  const std::vector<Case> cases = {
      {"51 bytes, height 0", digest_value(0, 0), true},
      {"51 bytes, height 1 wants one band", digest_value(1, 0), false},
      {"67 bytes, height 1", digest_value(1, 1), true},
      {"67 bytes, height 256", digest_value(256, 1), true},
      {"67 bytes, height 257 wants two bands", digest_value(257, 1), false},
      {"83 bytes, height 257", digest_value(257, 2), true},
      {"version 2", digest_value(1, 1, 2), false},
      {"layout 0", digest_value(1, 1, 1, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pixel_digest(c.value).has_value(), c.accepted) << c.what;
  Blob short_value = digest_value(0, 0);
  short_value.pop_back();
  EXPECT_FALSE(parse_pixel_digest(short_value)) << "50 bytes";
  // With one more byte, 17 bytes follow the header, which is no whole number of bands.
  Blob ragged = digest_value(1, 1);
  ragged.push_back(0);
  EXPECT_FALSE(parse_pixel_digest(ragged));

  auto d = parse_pixel_digest(digest_value(300, 2));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 640u);
  EXPECT_EQ(d->height, 300u);
  EXPECT_EQ(d->layout, 3);
  EXPECT_TRUE(d->complete);
  EXPECT_TRUE(d->has_icc);
  EXPECT_FALSE(d->has_tail);
  EXPECT_EQ(d->decoded_bytes, 16u);
  EXPECT_EQ(d->icc_digest[0], 0xAA);
  ASSERT_EQ(d->bands.size(), 2u);
  EXPECT_EQ(d->bands[1][0], 2);
}

TEST(StoredEvidence, SignatureLayoutRules) {
  // One byte too few and one too many are both refused, so the length must match exactly.
  EXPECT_FALSE(parse_signature(signature_value(1034)));
  EXPECT_FALSE(parse_signature(signature_value(1036)));
  EXPECT_FALSE(parse_signature(signature_value(1035, 2)));
  auto s = parse_signature(signature_value());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 4000u);
  EXPECT_EQ(s->height, 3000u);
  EXPECT_EQ(s->noise, 0x1234);
  EXPECT_EQ(s->samples[0], 7);
  EXPECT_EQ(s->samples[1023], 7);
}

// Three photos, each its own asset; the first two form the only cluster.
struct Fixture {
  test::JobDb db;
  std::int64_t ids[3] = {};
  media::MediaList media;
  assets::Assets assets;
  std::vector<std::uint64_t> candidates;
  std::vector<std::vector<std::size_t>> clusters;

  Fixture() {
    auto src = db.add_source("/photos");
    // Keys ascending with the ids: the job's rows come back in key order.
    for (int i = 0; i < 3; ++i)
      ids[i] = test::add_media(db, {.source = src, .rel = "p" + std::to_string(i) + ".jpg",
                                    .blake3 = test::key(std::to_string(i + 1))});
  }
  // A column name cannot be bound as a parameter, so it is joined into the SQL; the value and the
  // id are bound.
  void set(const char* column, std::int64_t id, const Blob& value) {
    auto st = db.conn.prepare(std::string("UPDATE files SET ") + column + "=?1 WHERE id=?2");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_all(std::span<const std::uint8_t>(value), id).run());
  }
  ClusterFiles load() {
    media = test::load(db);
    assets = assets::join_assets(media.records());
    candidates.clear();
    for (std::size_t a = 0; a < assets.list.size(); ++a) candidates.push_back(a);
    // Clusters hold positions in candidates. As candidates is filled with 0, 1, 2, a position
    // equals the asset's index, which is why candidate_of may return asset_of directly.
    clusters = {{candidate_of(ids[0]), candidate_of(ids[1])}};
    return {clusters, candidates, assets.list};
  }
  std::size_t candidate_of(std::int64_t id) const {
    for (std::size_t i = 0; i < media.size(); ++i)
      if (media[i].id == id) return assets.asset_of[i];
    throw std::runtime_error("no such file");
  }
  // Gives the position in the media list, which is the key of the loaders' results, unlike the
  // database id.
  std::size_t index_of(std::int64_t id) const {
    for (std::size_t i = 0; i < media.size(); ++i)
      if (media[i].id == id) return i;
    throw std::runtime_error("no such file");
  }
};

TEST(StoredEvidence, LoadsOnlyClusteredFilesAndFeedsEveryWantedValue) {
  Fixture f;
  Blob good = digest_value(256, 1);
  Blob bad = digest_value(300, 1);  // one band short: rejected
  f.set("pixel_digest", f.ids[0], good);
  f.set("pixel_digest", f.ids[1], bad);
  f.set("pixel_digest", f.ids[2], good);  // not clustered
  f.set("signature", f.ids[1], signature_value());
  f.set("signature", f.ids[2], signature_value());
  auto clusters = f.load();

  // One hasher runs through both loaders, so the expected one below is fed in the same order:
  // digests first, then signatures.
  InputHasher input;
  auto digests = load_pixel_digests(f.db.conn, f.db.job, f.media.records(), clusters, input);
  ASSERT_TRUE(digests) << digests.error().text;
  auto sigs = load_signatures(f.db.conn, f.db.job, f.media.records(), clusters, input);
  ASSERT_TRUE(sigs) << sigs.error().text;

  ASSERT_EQ(digests->size(), 1u);
  EXPECT_TRUE(digests->contains(f.index_of(f.ids[0])));
  ASSERT_EQ(sigs->size(), 1u);
  EXPECT_TRUE(sigs->contains(f.index_of(f.ids[1])));

  // The rejected value is fed too; the unclustered file's are not.
  InputHasher expected;
  expected.add_pixel_digest(f.ids[0], good);
  expected.add_pixel_digest(f.ids[1], bad);
  expected.add_signature(f.ids[1], signature_value());
  EXPECT_EQ(input.digest(), expected.digest());
}

TEST(StoredEvidence, ChangedSignatureChangesTheInputDigest) {
  Fixture f;
  f.set("signature", f.ids[0], signature_value());
  auto clusters = f.load();
  InputHasher first;
  ASSERT_TRUE(load_signatures(f.db.conn, f.db.job, f.media.records(), clusters, first));

  Blob changed = signature_value();
  // Byte 500 lies among the samples, so the header stays the same and only the content differs.
  changed[500] = 9;
  f.set("signature", f.ids[0], changed);
  InputHasher second;
  ASSERT_TRUE(load_signatures(f.db.conn, f.db.job, f.media.records(), clusters, second));
  EXPECT_NE(first.digest(), second.digest());
}

TEST(StoredEvidence, NoClusterMeansNoQuery) {
  Fixture f;
  f.load();
  ClusterFiles none{{}, f.candidates, f.assets.list};
  sqlite::Connection closed;  // any query on it would fail
  // The second hasher is never fed; equal digests show that the loaders added nothing at all.
  InputHasher input, untouched;
  auto d = load_pixel_digests(closed, f.db.job, f.media.records(), none, input);
  auto s = load_signatures(closed, f.db.job, f.media.records(), none, input);
  ASSERT_TRUE(d);
  ASSERT_TRUE(s);
  EXPECT_TRUE(d->empty());
  EXPECT_TRUE(s->empty());
  EXPECT_EQ(input.digest(), untouched.digest());
}

TEST(StoredEvidence, NonBlobValueIsAnError) {
  Fixture f;
  // A value of the wrong type fails the whole call, whereas a blob with a bad layout is merely
  // left out of the result.
  f.db.exec("UPDATE files SET signature='text' WHERE rel_path='p0.jpg'");
  auto clusters = f.load();
  InputHasher input;
  EXPECT_FALSE(load_signatures(f.db.conn, f.db.job, f.media.records(), clusters, input));
}

}  // namespace
}  // namespace lu::analysis
