/*
 * Tests the choice of which photos' bytes go to the side store: two differing files that look like
 * versions of one picture are kept, others are not. A photo becomes a signature record, is offered
 * to an index over a real store in a temporary folder, and a match there writes the bytes of both
 * sides that are still in memory. The tests then close the writer and read the store back by
 * digest, so they judge what reached the disk. Two tests seed records straight into the index,
 * without bytes, to stand for photos met before.
 */
#include "core/source/sidestore_index.hpp"

#include <gtest/gtest.h>

#include "core/store/guard.hpp"
#include "support/tempdir.hpp"

namespace lu::sidestore {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A pixel digest record of the given size with `bands` band digests filled with `fill`.
Bytes pixel_record(std::uint32_t width, std::uint32_t height, std::uint8_t fill, std::uint8_t flags = 0) {
  // The band count is the height divided by 256, rounded up: 256 gives one band and 67 bytes, 300
  // gives two and 83, and 0 leaves the bare 51 bytes.
  Bytes r(51 + 16 * ((height + 255) / 256), 0);
  r[0] = 1;
  r[1] = flags;
  r[2] = 3;
  // Width goes into bytes 3 to 6 and height into bytes 7 to 10, lowest byte first.
  for (int i = 0; i < 4; ++i) {
    r[3 + i] = std::uint8_t(width >> (8 * i));
    r[7 + i] = std::uint8_t(height >> (8 * i));
  }
  for (std::size_t i = 51; i < r.size(); ++i) r[i] = fill;
  return r;
}

// Flips bits from the lowest of byte 0 upward, so the count is the exact bit distance from the
// unflipped phash. It must not exceed 256, the bits in 32 bytes.
Bytes phash_with(std::uint8_t base, int flipped_bits = 0) {
  Bytes p(32, base);
  for (int i = 0; i < flipped_bits; ++i) p[i / 8] ^= std::uint8_t(1u << (i % 8));
  return p;
}

// A photo: its bytes, its scanned record and its shared buffer.
struct Photo {
  std::string content;
  scan::FileRecord rec;
  SharedBytes bytes;
};

// The digest is computed from the content, so photos with equal content share one digest, whatever
// their phashes.
Photo photo(std::string content, Bytes phash) {
  Photo p{std::move(content), {}, nullptr};
  p.bytes = std::make_shared<const Bytes>(bytes_of(p.content));
  p.rec.blake3 = to_hex(blake3_of(*p.bytes));
  p.rec.phash = std::move(phash);
  p.rec.kind = "photo";
  p.rec.ext = "jpg";
  return p;
}

// Members are built in this order: the folder must exist in tmp before the roots and the writer
// use it, and tmp is destroyed last, after the index.
struct IndexFixture {
  TempDir tmp;
  fs::path side = tmp / "data" / "side";
  guard::WritableRoots roots = *guard::writable_root(tmp / "data");
  SideIndex index{*create_writer(roots, tmp / "data" / "lumbra.db", 1)};

  // The photo needs a valid blake3 and phash, since the record is dereferenced unchecked.
  void offer(const Photo& p) { keep_if_lookalike(index, *signature_record(p.rec), p.bytes); }
  // Which of the photos' bytes reached the side store.
  std::vector<bool> stored(std::initializer_list<const Photo*> photos) {
    // The writer is given up before the store is read, so call this once, after the last offer. If
    // no reader opens, every answer is false.
    index.writer.reset();
    auto r = open_reader(side, 1);
    std::vector<bool> out;
    for (const Photo* p : photos) out.push_back(r && read_blob(*r, *p->rec.blake3).has_value());
    return out;
  }
};

TEST(SideIndex, SignatureRecordNeedsBlake3AndPhash) {
  auto p = photo("x", phash_with(7));
  EXPECT_TRUE(signature_record(p.rec));
  auto upper = p.rec;
  for (auto& c : *upper.blake3) c = char(std::toupper(c));
  EXPECT_TRUE(signature_record(upper));
  auto light = p.rec;
  light.blake3.reset();  // a light read has no blake3
  EXPECT_FALSE(signature_record(light));
  // One hex digit short.
  auto short_key = p.rec;
  short_key.blake3->pop_back();
  EXPECT_FALSE(signature_record(short_key));
  auto bad_hex = p.rec;
  (*bad_hex.blake3)[0] = 'g';
  EXPECT_FALSE(signature_record(bad_hex));
  auto no_phash = p.rec;
  no_phash.phash.reset();
  EXPECT_FALSE(signature_record(no_phash));
  auto short_phash = p.rec;
  short_phash.phash->pop_back();
  EXPECT_FALSE(signature_record(short_phash));
}

TEST(SideIndex, SignatureRecordFields) {
  auto p = photo("x", phash_with(7));
  p.rec.make = "Canon";
  p.rec.exif_dto = "2021-03-04 05:06:07";
  p.rec.width = 4000;
  p.rec.height = 3000;
  p.rec.orientation = 6;
  auto r = *signature_record(p.rec);
  EXPECT_EQ(r.has_camera, 1u);
  EXPECT_EQ(r.has_time, 1u);
  // The text is read as UTC: midnight of 2021-03-04 is 1614816000, and 05:06:07 adds 18367
  // seconds.
  EXPECT_EQ(r.time, 1614834367);
  EXPECT_EQ(r.has_size, 1u);
  EXPECT_EQ(r.width, 3000u);  // orientation 6 turns the picture
  EXPECT_EQ(r.height, 4000u);
  EXPECT_EQ(r.kept, 0u);
  // An absent model hashes like an empty one; another model gives another camera.
  auto empty_model = p.rec;
  empty_model.model = "";
  EXPECT_EQ(signature_record(empty_model)->camera, r.camera);
  auto other_model = p.rec;
  other_model.model = "EOS";
  EXPECT_NE(signature_record(other_model)->camera, r.camera);
  // In turn: a day that does not exist, a T in place of the space, colons in the date, and no date
  // at all.
  for (const char* bad : {"2021-02-30 05:06:07", "2021-03-04T05:06:07", "2021:03:04 05:06:07", "garbage"}) {
    auto t = p.rec;
    t.exif_dto = bad;
    EXPECT_EQ(signature_record(t)->has_time, 0u) << bad;
  }
  auto no_height = p.rec;
  no_height.height.reset();
  EXPECT_EQ(signature_record(no_height)->has_size, 0u);
}

TEST(SideIndex, PixelsFieldIgnoresProfileTailAndFlags) {
  struct Case {
    Bytes record;
    bool well_formed;
  } cases[] = {
      {pixel_record(10, 256, 1), true},        // 67 bytes, one band
      {pixel_record(10, 300, 1), true},        // 83 bytes, two bands
      {pixel_record(10, 0, 1), true},          // 51 bytes, no band
      {[] { auto r = pixel_record(10, 300, 1); r.resize(67); return r; }(), false},
      {[] { auto r = pixel_record(10, 256, 1); r[0] = 2; return r; }(), false},
      {[] { auto r = pixel_record(10, 256, 1); r[2] = 0; return r; }(), false},
      {[] { auto r = pixel_record(10, 256, 1); r.push_back(0); return r; }(), false},
      {Bytes(50, 1), false},
  };
  // The refused records are one with 67 bytes where height 300 needs 83, ones with a changed byte
  // 0 or a zero byte 2, one with a byte too many, and one shorter than the fixed 51.
  for (const auto& c : cases) EXPECT_EQ(pixel_digest_well_formed(c.record), c.well_formed) << c.record.size();

  auto p = photo("x", phash_with(7));
  p.rec.pixel_digest = pixel_record(10, 300, 9);
  auto base = *signature_record(p.rec);
  EXPECT_EQ(base.has_pixels, 1u);
  auto other = p.rec;
  (*other.pixel_digest)[1] = 7;                    // flags
  for (int i = 11; i < 51; ++i) (*other.pixel_digest)[i] = 0xAB;  // estimate, ICC and tail digests
  EXPECT_EQ(signature_record(other)->pixels, base.pixels);
  (*other.pixel_digest)[70] ^= 1;                  // a band differs
  // The second band starts at byte 67, so byte 70 lies inside it.
  EXPECT_NE(signature_record(other)->pixels, base.pixels);
  auto wide = p.rec;
  wide.pixel_digest = pixel_record(11, 300, 9);
  EXPECT_NE(signature_record(wide)->pixels, base.pixels);
  auto broken = p.rec;
  // A malformed pixel digest costs only the pixels field; the signature record is still made.
  broken.pixel_digest->pop_back();
  EXPECT_EQ(signature_record(broken)->has_pixels, 0u);
}

TEST(SideIndex, ResavedPhotoKeepsBothAndIdenticalBytesNeverPair) {
  IndexFixture f;
  auto original = photo("original bytes", phash_with(0x55));
  auto copy = photo("original bytes", phash_with(0x55));
  auto resaved = photo("resaved at another quality", phash_with(0x55, 16));
  // 136 of the 256 bits differ from the original, against 16 for the resave.
  auto far = photo("something else", phash_with(0x55, 17 * 8));
  f.offer(original);
  f.offer(copy);
  EXPECT_EQ(f.index.records.back().kept, 0u);
  f.offer(far);
  f.offer(resaved);
  // Each offer so far added a record, the identical copy too, so the resave is number 3. Its
  // arrival also marks the original, whose bytes were waiting in memory.
  EXPECT_EQ(f.index.records[0].kept, 1u);
  EXPECT_EQ(f.index.records[3].kept, 1u);
  EXPECT_EQ(f.stored({&original, &resaved, &far}), (std::vector<bool>{true, true, false}));
}

TEST(SideIndex, PartnerGoneFromMemoryIsNotStored) {
  IndexFixture f;
  f.index.memory_cap = 1000;
  auto first = photo(std::string(300, 'a'), phash_with(0x11));
  f.offer(first);
  // Five photos of 300 bytes make 1500, and at most three fit under the cap of 1000, so the first
  // one's bytes are pushed out. The phashes here lie at least 64 bits from each other and from the
  // first.
  for (int i = 0; i < 4; ++i) f.offer(photo(std::string(300, char('b' + i)), phash_with(std::uint8_t(0x20 + 0x22 * i))));
  EXPECT_LE(f.index.held, 1000u);
  auto later = photo("later resave", phash_with(0x11, 3));
  f.offer(later);
  // The first photo's record outlives its bytes and still matches, so the later photo is stored
  // alone.
  EXPECT_EQ(f.stored({&first, &later}), (std::vector<bool>{false, true}));
  // A photo larger than the cap without a partner is not remembered at all.
  IndexFixture g;
  g.index.memory_cap = 10;
  g.offer(photo(std::string(11, 'z'), phash_with(1)));
  EXPECT_TRUE(g.index.recent.empty());
  EXPECT_EQ(g.index.held, 0u);
}

TEST(SideIndex, MetadataRules) {
  // An empty optional leaves that field out of the record, and flipped is the phash distance from
  // the common base.
  struct Side {
    std::optional<std::string> make, dto;
    std::optional<std::uint32_t> w, h, orientation;
    int flipped;
  };
  // The rows vary one rule at a time. Orientation 6 turns 3000x4000 into 4000x3000, which then
  // fits its partner, while 2000x1500 fits by proportion. A phash 100 bits away pairs at the same
  // second but not 9 seconds apart.
  struct Case {
    const char* what;
    Side a, b;
    bool pair;
  } cases[] = {
      {"burst frames 1 s apart", {"Canon", "2020-01-01 10:00:00", {}, {}, {}, 0}, {"Canon", "2020-01-01 10:00:01", {}, {}, {}, 4}, false},
      {"frames 3 s apart", {"Canon", "2020-01-01 10:00:00", {}, {}, {}, 0}, {"Canon", "2020-01-01 10:00:03", {}, {}, {}, 4}, true},
      {"other cameras 1 s apart", {"Canon", "2020-01-01 10:00:00", {}, {}, {}, 0}, {"Nikon", "2020-01-01 10:00:01", {}, {}, {}, 4}, true},
      {"rotated without orientation", {{}, {}, 4000, 3000, {}, 0}, {{}, {}, 3000, 4000, {}, 4}, false},
      {"rotated by orientation", {{}, {}, 4000, 3000, {}, 0}, {{}, {}, 3000, 4000, 6, 4}, true},
      {"smaller copy", {{}, {}, 4000, 3000, {}, 0}, {{}, {}, 2000, 1500, {}, 4}, true},
      {"zero height", {{}, {}, 4000, 0, {}, 0}, {{}, {}, 2000, 0, {}, 4}, false},
      {"same moment, far phash", {"Canon", "2020-01-01 10:00:00", 4000, 3000, {}, 0}, {"Canon", "2020-01-01 10:00:00", 4000, 3000, {}, 100}, true},
      {"far phash alone", {"Canon", "2020-01-01 10:00:00", 4000, 3000, {}, 0}, {"Canon", "2020-01-01 10:00:09", 4000, 3000, {}, 100}, false},
  };
  for (const auto& c : cases) {
    IndexFixture f;
    auto make = [](const Side& s, const char* content) {
      auto p = photo(content, phash_with(0x33, s.flipped));
      p.rec.make = s.make;
      p.rec.exif_dto = s.dto;
      p.rec.width = s.w;
      p.rec.height = s.h;
      p.rec.orientation = s.orientation;
      return p;
    };
    // The contents must differ, because identical bytes never pair and would hide the rule under
    // test.
    auto a = make(c.a, "photo a"), b = make(c.b, "photo b");
    f.offer(a);
    f.offer(b);
    EXPECT_EQ(f.stored({&a, &b}), (std::vector<bool>{c.pair, c.pair})) << c.what;
  }
}

TEST(SideIndex, SamePixelsNeverPairEvenAtTheSameMoment) {
  IndexFixture f;
  auto a = photo("jpeg with a profile", phash_with(0x44));
  // With camera, time and size equal, a phash 100 bits away would otherwise pair, as the metadata
  // table shows, so only the equal pixels can keep these two apart.
  auto b = photo("jpeg without it", phash_with(0x44, 100));
  for (auto* p : {&a, &b}) {
    p->rec.make = "Canon";
    p->rec.exif_dto = "2020-01-01 10:00:00";
    p->rec.width = 40;
    p->rec.height = 30;
    p->rec.pixel_digest = pixel_record(40, 30, 5);
  }
  (*b.rec.pixel_digest)[1] = 2;  // only the profile flag differs
  f.offer(a);
  f.offer(b);
  EXPECT_EQ(f.stored({&a, &b}), (std::vector<bool>{false, false}));
}

TEST(SideIndex, PartnerKeptByAnEarlierScanIsNotStoredAgain) {
  IndexFixture f;
  auto earlier = photo("kept by an earlier scan", phash_with(0x66));
  auto seeded = *signature_record(earlier.rec);
  seeded.kept = 1;
  {
    // add_record is called with the index lock held by the caller, unlike keep_if_lookalike, which
    // offer calls without it.
    std::lock_guard hold(f.index.lock);
    add_record(f.index, seeded);
  }
  auto now = photo("a resave of it", phash_with(0x66, 2));
  f.offer(now);
  // The seeded record brought no bytes, so only the new photo can be written, yet the match still
  // counts for it.
  EXPECT_EQ(f.stored({&earlier, &now}), (std::vector<bool>{false, true}));
}

TEST(SideIndex, CrowdedBandListsAreSkipped) {
  IndexFixture f;
  {
    std::lock_guard hold(f.index.lock);
    // Each seed has its own content, so equal digests cannot be why the last photo finds no
    // partner. Its phash equals all of theirs, and it would pair if the lists were searched.
    for (int i = 0; i < 2001; ++i) {
      auto p = photo("seed " + std::to_string(i), phash_with(0x77));
      add_record(f.index, *signature_record(p.rec));
    }
  }
  auto now = photo("now", phash_with(0x77));
  f.offer(now);
  EXPECT_EQ(f.index.records.back().kept, 0u);  // every band list holds 2001 numbers
  EXPECT_EQ(f.stored({&now}), (std::vector<bool>{false}));
}

}  // namespace
}  // namespace lu::sidestore
