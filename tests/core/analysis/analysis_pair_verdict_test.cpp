/*
 * Judges pairs of made-up photos and checks the class, the text and the measured differences that
 * come back. Pairs writes files and scan records, load() turns the records into assets and a
 * CompareContext, and judge() runs one pair through a new cache, so photos must be added before
 * load() and named after it. The tests go from real encoded files, through pairs settled by names,
 * sizes, times or keys, to pairs known by stored digests and signatures alone, and end with the
 * bare threshold rule. Where files are absent from disk, a "could not read" text shows that the
 * stored facts did not settle the pair.
 */
#include "core/analysis/analysis_pair_verdict.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/analysis/assets.hpp"
#include "core/image/resample.hpp"
#include "core/store/hashio.hpp"
#include "support/images.hpp"
#include "support/jobdb.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_rows.hpp"
#include "support/tempdir.hpp"

namespace lu::analysis {
namespace {

namespace fs = std::filesystem;
using decode::Image;

// A smooth made-up photo: broad waves of colour, finer ripples and a dark square at
// (sx, sy), so that re-saves differ a little and a moved square differs a lot.
Image scene(std::uint32_t w, std::uint32_t h, std::uint32_t sx = 60, std::uint32_t sy = 50) {
  // The waves add up to at most 91 either side of 128, so the background stays within 37 to 219.
  // The square's 20, 25 and 30 are darker than any of it, which keeps its edges visible wherever
  // it is placed.
  return test::make_image(w, h, decode::ColorType::rgb8, [&](std::uint32_t x, std::uint32_t y, unsigned c) {
    if (x >= sx && x < sx + 48 && y >= sy && y < sy + 48) return 20 + int(c) * 5;
    double v = 128 + 60 * std::sin(x * 0.03 + c) * std::cos(y * 0.025) + 25 * std::sin((x + 2.0 * y) * 0.011);
    v += 6 * std::sin(x * 0.4 + y * 0.3);  // finer detail
    // The clamp does not bite with the present amplitudes; it keeps the value within a byte if one
    // of them is raised.
    return int(std::clamp(v, 0.0, 255.0));
  });
}

// The picture turned 90 degrees counter-clockwise: stored so, EXIF orientation 6 shows
// it upright again.
Image turned_ccw(const Image& u) {
  // Width and height swap, so a 400x300 picture becomes 300x400 with the same number of bytes. The
  // copy assumes rows packed without padding, as the index sums do.
  Image s;
  s.width = u.height;
  s.height = u.width;
  s.color = u.color;
  s.data.resize(u.data.size());
  const unsigned ch = decode::channels(u.color);
  // Row y of the result is column width - 1 - y of the source, read downwards. For a 400 wide
  // source, the result's top left pixel is the source's top right one, at column 399 of row 0.
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = 0; x < s.width; ++x)
      for (unsigned c = 0; c < ch; ++c)
        s.data[(std::size_t(y) * s.width + x) * ch + c] = u.data[(std::size_t(x) * u.width + (u.width - 1 - y)) * ch + c];
  return s;
}

std::string jpeg(const Image& img, int quality = 92, std::optional<std::string> icc = {}) {
  return test::encode_jpeg(img, {.quality = quality, .icc = std::move(icc)});
}

// One stored photo of the fixture.
struct Photo {
  // The extension matters as well as the name: it takes part in pairing files into assets and in
  // the choice of whether two formats are compared by pixels.
  std::string rel;
  std::string bytes;
  // Zero leaves the field unset in the media row, as for a video or a file whose size plays no
  // part.
  std::uint32_t width = 0, height = 0;  // as the scan stores them (before orientation)
  std::optional<std::int64_t> orientation{};
  std::optional<std::string> exif_dto{};
  std::optional<std::int64_t> decode_ok{};
  std::optional<std::string> payload{};
  // When false, the record still carries the key and size of bytes, but any attempt to read the
  // file fails. That shows which verdicts come from records alone.
  bool on_disk = true;
};

// Photos in one folder, each its own asset unless its name pairs with another's, and a
// worker cache over them.
struct Pairs {
  test::JobDb db;
  std::int64_t src = 0;
  // Its digests and signatures are indexed by file, while burst_root and candidate_of are indexed
  // by asset. The two numberings can differ as soon as one asset holds two files.
  CompareContext ctx;
  std::vector<std::size_t> burst_of;  // by rel order of adding: burst group tag

  Pairs() {
    fs::create_directories(db.dir / "p");
    src = db.add_source((db.dir / "p").string());
  }
  // Adding changes the folder and the database but not ctx, so a later load() is needed before the
  // photo can be judged.
  void add(const Photo& p) {
    if (p.on_disk) test::write_file(db.dir / "p" / p.rel, p.bytes);
    test::MediaRow row{.source = src, .rel = p.rel};
    // Key and size are taken from the bytes in memory, not from the disk, so two photos given
    // equal bytes count as byte-identical even if one was never written.
    row.blake3 = hashio::blake3_hex(test::span_of(p.bytes));
    row.size = p.bytes.size();
    if (p.width) row.width = p.width;
    if (p.height) row.height = p.height;
    row.orientation = p.orientation;
    row.exif_dto = p.exif_dto;
    row.decode_ok = p.decode_ok;
    row.payload = p.payload;
    test::add_media(db, row);
  }
  void add(const std::string& rel, const Image& img, const std::string& bytes) {
    add(Photo{.rel = rel, .bytes = bytes, .width = img.width, .height = img.height});
  }
  // Loads the records; the named files share one burst root.
  void load(const std::vector<std::string>& burst = {}) {
    // The order is fixed: assets are joined from the loaded records, and asset() below looks names
    // up in both. Calling load() again rebuilds these lists from the same database, but it leaves
    // stored digests and signatures as they were.
    ctx.media = test::load(db);
    auto joined = assets::join_assets(ctx.media.records());
    ctx.assets = joined.list;
    ctx.candidates.clear();
    ctx.candidate_of.assign(ctx.assets.size(), std::nullopt);
    ctx.burst_root.clear();
    for (std::size_t a = 0; a < ctx.assets.size(); ++a) {
      // Every asset is its own candidate under the same number, and its own burst root. A root
      // that no other asset shares means no burst.
      ctx.candidates.push_back(a);
      ctx.candidate_of[a] = a;
      ctx.burst_root.push_back(a);
    }
    std::optional<std::size_t> root;
    for (const auto& rel : burst) {
      std::size_t a = asset(rel);
      // The first named file's asset becomes the root and the later ones point to it. With b1 to
      // b4 named, all four carry b1's asset number, and an empty list leaves each asset alone.
      if (!root) root = a;
      ctx.burst_root[a] = *root;
    }
  }
  std::size_t asset(std::string_view rel) const {
    // The name is matched against primary files, so a Live Photo is found by its still and not by
    // its video. An unknown name throws, which fails the test instead of judging a wrong pair.
    for (std::size_t a = 0; a < ctx.assets.size(); ++a)
      if (ctx.media[ctx.assets[a].primary].rel == rel) return a;
    throw std::runtime_error("no asset " + std::string(rel));
  }
  StoredDraft judge(std::string_view k, std::string_view m, Counts* counts = nullptr) {
    // A new cache for each call means that counts start from zero, no decoded picture is carried
    // over from an earlier pair, and changes made to ctx or its params between calls take effect.
    // No read plan is given.
    auto cache = new_verdict_cache(ctx, budget::Budget(ctx.params.decode_budget), std::nullopt);
    auto d = judge_pair(cache, asset(k), asset(m));
    if (counts) *counts = cache.counts;
    return d;
  }
};

// ---- generated pairs ----

TEST(PairVerdict, CopiesOfOnePhotoGetTheirClassAndText) {
  Pairs t;
  const Image base = scene(400, 300);
  // Halving both sides keeps the 4:3 shape, which a pair needs to count as a copy at another
  // scale.
  const Image small = resample::area_average(base, 200, 150);
  const std::string original = jpeg(base, 95);
  t.add("keeper.jpg", base, original);
  t.add("resaved.jpg", base, jpeg(base, 80));
  t.add("smaller.jpg", small, jpeg(small, 92));
  // The compressed pixels are those of the keeper and orientation 1 turns nothing, so the bytes
  // differ while the decoded pictures are equal.
  t.add("exif_only.jpg", base, test::jpeg_with_exif(original, test::exif_orientation_block(1)));
  // Both come from the same picture at the same quality, so the profile is the one thing left to
  // tell them apart.
  t.add("icc_a.jpg", base, jpeg(base, 95, test::fake_icc(200)));
  t.add("icc_b.jpg", base, jpeg(base, 95, test::fake_icc(300)));
  const Image stored = turned_ccw(base);
  // The recorded size is 300x400, before orientation. The sizes match upright.png only once
  // orientation 6 has been applied; pixel_turned.png holds the same pixels without the tag and so
  // stays a different size.
  t.add(Photo{.rel = "exif_turned.png", .bytes = test::encode_png(stored, {.orientation = 6}),
              .width = stored.width, .height = stored.height, .orientation = 6});
  t.add("upright.png", base, test::encode_png(base));
  t.add("pixel_turned.png", stored, test::encode_png(stored));
  // Keeps columns 50 to 349 at full height. The source index uses the base's row length of 400,
  // not the crop's 300.
  const Image crop = test::make_image(300, 300, decode::ColorType::rgb8, [&](auto x, auto y, auto c) {
    return base.data[(std::size_t(y) * 400 + x + 50) * 3 + c];
  });
  t.add("cropped.jpg", crop, jpeg(crop));
  // The square moves from (60, 50) to (250, 180), so the old and new places do not overlap and
  // both differ strongly from the keeper.
  const Image moved = scene(400, 300, 250, 180);
  t.add("other_shot.jpg", moved, jpeg(moved, 95));
  t.load();

  struct Case {
    const char* keeper;
    const char* member;
    AnalysisClass v;
    // No value means that the draft must carry no text at all, which is different from an empty
    // one.
    std::optional<std::string> text;  // exact, unless prefix is set
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"keeper.jpg", "resaved.jpg", AnalysisClass::resaved, "small pixel differences (re-saved)"},
      {"keeper.jpg", "smaller.jpg", AnalysisClass::smaller_copy, "200x150 copy of 400x300"},
      {"keeper.jpg", "exif_only.jpg", AnalysisClass::same_photo, std::nullopt},
      {"icc_a.jpg", "icc_b.jpg", AnalysisClass::resaved, "same pixels, different ICC colour profile"},
      {"upright.png", "exif_turned.png", AnalysisClass::same_photo, std::nullopt},
      {"upright.png", "pixel_turned.png", AnalysisClass::lookalike, "different size (300x400 vs 400x300)"},
      {"keeper.jpg", "cropped.jpg", AnalysisClass::lookalike, "different size (300x300 vs 400x300)"},
      {"keeper.jpg", "other_shot.jpg", AnalysisClass::lookalike, "edited or different (largest tile difference ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keeper) + " / " + c.member);
    // The keeper comes first. The draft describes the member, so swapping the arguments changes
    // the asset and file it names and can change the class.
    StoredDraft d = t.judge(c.keeper, c.member);
    EXPECT_EQ(class_word(d.v), class_word(c.v));
    EXPECT_EQ(d.a, t.asset(c.member));
    EXPECT_EQ(d.f, t.ctx.assets[d.a].primary);
    if (c.prefix) {
      ASSERT_TRUE(d.x);
      // The measured figure at the end of the text depends on the JPEG coder, so the fixed part is
      // matched exactly and the figure is checked only against the limit of 4.0.
      EXPECT_EQ(d.x->rfind(*c.text, 0), 0u) << *d.x;
      ASSERT_TRUE(d.t);
      EXPECT_GT(*d.t, 4.0);
    } else {
      EXPECT_EQ(d.x, c.text);
    }
  }
  // Measured figures: identical pixels measure 0; a re-save within the re-save limits.
  StoredDraft same = t.judge("keeper.jpg", "exif_only.jpg");
  EXPECT_EQ(same.t, 0.0);
  EXPECT_EQ(same.m, 0.0);
  StoredDraft resaved = t.judge("keeper.jpg", "resaved.jpg");
  // Both values must be present before they are dereferenced. The tile difference is then bounded
  // on both sides: above 0 because recompression changed pixels, at most 4.0 because more would
  // make it a look-alike.
  ASSERT_TRUE(resaved.t && resaved.m);
  EXPECT_GT(*resaved.t, 0.0);
  EXPECT_LE(*resaved.t, 4.0);
  // A difference of 0 with the class resaved shows that the profile alone kept this pair from
  // being the same photo.
  StoredDraft icc = t.judge("icc_a.jpg", "icc_b.jpg");
  EXPECT_EQ(icc.t, 0.0);
}

TEST(PairVerdict, BurstNeighbours) {
  Pairs t;
  const Image a = scene(400, 300), b = scene(400, 300, 70, 50);
  // The first two were taken in different seconds and are not on disk. Sharing a burst root with
  // different capture times is enough for the verdict, so the missing files do not matter.
  t.add(Photo{.rel = "b1.jpg", .bytes = jpeg(a), .width = 400, .height = 300, .exif_dto = "2021-06-01 10:00:00",
              .on_disk = false});
  t.add(Photo{.rel = "b2.jpg", .bytes = jpeg(b), .width = 400, .height = 300, .exif_dto = "2021-06-01 10:00:01",
              .on_disk = false});
  // Same capture second: decoded, and still a burst (no text of its own).
  t.add(Photo{.rel = "b3.jpg", .bytes = jpeg(a, 95), .width = 400, .height = 300, .exif_dto = "2021-06-01 10:00:05"});
  t.add(Photo{.rel = "b4.jpg", .bytes = jpeg(b, 95), .width = 400, .height = 300, .exif_dto = "2021-06-01 10:00:05"});
  t.load({"b1.jpg", "b2.jpg", "b3.jpg", "b4.jpg"});

  Counts counts;
  StoredDraft d = t.judge("b1.jpg", "b2.jpg", &counts);
  EXPECT_EQ(d.v, AnalysisClass::burst);
  // Nothing was measured, so the differences stay empty rather than 0, which would claim equal
  // pixels.
  EXPECT_FALSE(d.t);
  EXPECT_FALSE(d.m);
  EXPECT_FALSE(d.x);
  EXPECT_EQ(counts.files_read, 0u);  // settled without reading

  d = t.judge("b3.jpg", "b4.jpg", &counts);
  EXPECT_EQ(d.v, AnalysisClass::burst);
  // The measured difference is kept although it does not decide the class: within a burst the pair
  // stays a burst, where one outside it would be judged by the limits.
  EXPECT_TRUE(d.t);
  EXPECT_FALSE(d.x);
  EXPECT_EQ(counts.pixel_checks, 1u);
}

TEST(PairVerdict, QuickStepsAndFailuresNeedNoProof) {
  Pairs t;
  const Image a = scene(400, 300);
  const std::string bytes = jpeg(a);
  t.add(Photo{.rel = "one.jpg", .bytes = bytes, .width = 400, .height = 300});
  // Equal keys settle this pair from the records, so the copy need not exist. Both differences are
  // then given as 0 without a measurement.
  t.add(Photo{.rel = "two.jpg", .bytes = bytes, .width = 400, .height = 300, .on_disk = false});
  // A Live Photo: the still has the same bytes, the video is what the keeper lacks.
  test::write_file(t.db.dir / "p" / "live.jpg", bytes);
  t.add(Photo{.rel = "live.jpg", .bytes = bytes, .width = 400, .height = 300});
  // It shares its stem with live.jpg and joins that asset. Equal stills are then not enough:
  // dropping the member would lose the video, so the pair is held back as a look-alike.
  t.add(Photo{.rel = "live.mov", .bytes = "movie bytes"});
  // The mixed pair of formats is turned down before any read, otherwise the missing file would
  // give a read failure instead.
  t.add(Photo{.rel = "pic.heic", .bytes = "heic", .width = 400, .height = 300, .on_disk = false});
  // 2000x1600 has a ratio of 1.25 and 4000x3000 one of 1.33, so these are not two scales of one
  // picture and the size step ends the comparison.
  t.add(Photo{.rel = "wide.jpg", .bytes = "w", .width = 2000, .height = 1600, .on_disk = false});
  t.add(Photo{.rel = "big.jpg", .bytes = "b", .width = 4000, .height = 3000, .on_disk = false});
  // Has exactly the shape of big.jpg, so only the direction matters. As keeper it is smaller than
  // the member and is refused by size; as member it passes that step and reading is tried.
  t.add(Photo{.rel = "half.jpg", .bytes = "h", .width = 2000, .height = 1500, .on_disk = false});
  // The file can be read and starts like a JPEG, but holds no picture, so it fails at decoding and
  // not at reading.
  t.add(Photo{.rel = "broken.jpg", .bytes = std::string("\xFF\xD8\xFF\xE0 broken", 11), .width = 400, .height = 300});
  // The bytes differ from one.jpg, so the key cannot settle the pair and the missing file is
  // really asked for.
  t.add(Photo{.rel = "gone.jpg", .bytes = "never written", .width = 400, .height = 300, .on_disk = false});
  t.load();

  const std::string lacks = "same photo, but its asset has files (Live Photo video, RAW, sidecar) the kept one lacks";
  struct Case {
    const char* keeper;
    const char* member;
    AnalysisClass v;
    std::optional<std::string> text;
    bool values;  // tile_max and mean_diff present (both 0 here)
  };
  // A failure on the keeper's side is marked "kept file:" and one on the member's side has no
  // mark. With big.jpg and half.jpg both are missing, and the keeper's failure is the one
  // reported.
  const std::vector<Case> cases = {
      {"one.jpg", "two.jpg", AnalysisClass::same_photo, "byte-identical main file", true},
      {"one.jpg", "live.jpg", AnalysisClass::lookalike, lacks, true},
      {"pic.heic", "one.jpg", AnalysisClass::lookalike, "not compared pixel by pixel (.heic / .jpg)", false},
      {"big.jpg", "wide.jpg", AnalysisClass::lookalike, "different size (2000x1600 vs 4000x3000)", false},
      {"half.jpg", "big.jpg", AnalysisClass::lookalike, "different size (4000x3000 vs 2000x1500)", false},
      {"big.jpg", "half.jpg", AnalysisClass::lookalike, "kept file: could not read the file", false},  // past the size step
      {"broken.jpg", "one.jpg", AnalysisClass::lookalike, "kept file: could not decode", false},
      {"one.jpg", "gone.jpg", AnalysisClass::lookalike, "could not read the file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keeper) + " / " + c.member);
    StoredDraft d = t.judge(c.keeper, c.member);
    EXPECT_EQ(class_word(d.v), class_word(c.v));
    EXPECT_EQ(d.x, c.text);
    EXPECT_EQ(d.t.has_value(), c.values);
    EXPECT_EQ(d.m.has_value(), c.values);
  }
}

// ---- the stored records ----

PixelDigest digest(std::uint32_t w, std::uint32_t h, std::uint8_t band_tag) {
  PixelDigest d;
  d.width = w;
  d.height = h;
  d.layout = 3;
  d.complete = true;
  // For 4000x3000 this gives 72,000,000 + 1,048,576 = 73,048,576 bytes. The memory budget is
  // checked against this figure, so the budget test below has to repeat the same sum.
  d.decoded_bytes = 2ull * w * h * 3 + 1'048'576;
  // One band covers 256 rows and the last may be shorter: 3000 rows give 3255 / 256 = 12 bands.
  // The height must be at least 1, as the next line writes to the first band.
  d.bands.assign((h + 255) / 256, {});
  // Two digests of equal size with different tags differ in this single byte, which is enough to
  // make the pixels count as different.
  d.bands[0][0] = band_tag;
  return d;
}

StoredSignature signature(std::uint8_t base, std::uint8_t changed = 0, std::size_t changed_count = 0) {
  StoredSignature s;
  // Every sample starts equal, then the first changed_count are overwritten, so two signatures
  // with the same base differ in exactly those samples. The count must not exceed the number of
  // samples.
  s.samples.fill(base);
  for (std::size_t i = 0; i < changed_count; ++i) s.samples[i] = changed;
  return s;
}

// Two 4000 x 3000 photos known only by their records: nothing is on disk.
struct Stored : Pairs {
  Stored() {
    // The two byte strings differ, so the quick verdict for equal keys does not apply and the pair
    // goes on to the stored digests.
    add(Photo{.rel = "k.jpg", .bytes = "keeper bytes", .width = 4000, .height = 3000, .on_disk = false});
    add(Photo{.rel = "m.jpg", .bytes = "member bytes", .width = 4000, .height = 3000, .on_disk = false});
    load();
  }
  // Gives the file number that digests and signatures are stored under, not the asset number that
  // judge() works with.
  std::size_t file(std::string_view rel) { return ctx.assets[asset(rel)].primary; }
};

TEST(PairVerdict, EqualPixelDigestsProveTheCopyWithoutARead) {
  Stored t;
  t.ctx.digests[t.file("k.jpg")] = digest(4000, 3000, 1);
  t.ctx.digests[t.file("m.jpg")] = digest(4000, 3000, 1);
  Counts counts;
  StoredDraft d = t.judge("k.jpg", "m.jpg", &counts);
  EXPECT_EQ(d.v, AnalysisClass::same_photo);
  EXPECT_FALSE(d.x);
  EXPECT_EQ(d.t, 0.0);
  // A digest check counts as a pixel check too, since it answers the same question; files_read
  // staying 0 is what tells it from a decode.
  EXPECT_EQ(counts.digest_checks, 1u);
  EXPECT_EQ(counts.pixel_checks, 1u);
  EXPECT_EQ(counts.files_read, 0u);

  // Another profile on the copy: a re-save of the same pixels.
  t.ctx.digests[t.file("m.jpg")].has_icc = true;
  d = t.judge("k.jpg", "m.jpg");
  EXPECT_EQ(d.v, AnalysisClass::resaved);
  EXPECT_EQ(d.x, "same pixels, different ICC colour profile");

  // A digest whose decode would pass half the budget is not trusted: the pair is decoded.
  t.ctx.params.decode_budget = 2 * (2ull * 4000 * 3000 * 3 + 1'048'576) - 2;
  d = t.judge("k.jpg", "m.jpg", &counts);
  EXPECT_EQ(counts.digest_checks, 0u);
  EXPECT_EQ(d.x, "kept file: too large to compare within the memory budget");
}

// A camera appends a preview image padded with zeros; a metadata editor rewrites the
// padding. The tail digests leave the padding out; a record of an older build digested
// the whole tail, so a difference there proves nothing and the pair is decoded.
TEST(PairVerdict, TailDigestsSettleOnlyWhatTheyCanTell) {
  struct Case {
    const char* what;
    // Each record has its own trimmed mark. Different tail digests are evidence only if both were
    // trimmed, while equal ones settle the matter either way.
    bool same_tail, keeper_trimmed, member_trimmed;
    AnalysisClass v;
    std::optional<std::string> text;
    // 1 when the digests decided, 0 when they were set aside. In the latter case the look-alike
    // comes from the failed read, not from the tails.
    std::uint64_t digest_checks;
  };
  const std::string extra = "same pixels, but the copy has embedded data (Motion Photo, gain map) the kept file lacks";
  const std::vector<Case> cases = {
      {"same trimmed tail", true, true, true, AnalysisClass::same_photo, std::nullopt, 1},
      {"same whole tail, older records", true, false, false, AnalysisClass::same_photo, std::nullopt, 1},
      {"other trimmed tail", false, true, true, AnalysisClass::resaved, extra, 1},
      {"other tail, keeper's record older", false, false, true, AnalysisClass::lookalike,
       "kept file: could not read the file", 0},
      {"other tail, member's record older", false, true, false, AnalysisClass::lookalike,
       "kept file: could not read the file", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Stored t;
    PixelDigest k = digest(4000, 3000, 1), m = digest(4000, 3000, 1);
    // The pixel bands are equal in every case, so the tail is the only thing that can change the
    // verdict.
    k.has_tail = m.has_tail = true;
    k.tail_digest[0] = 5;
    m.tail_digest[0] = c.same_tail ? 5 : 6;
    k.tail_trimmed = c.keeper_trimmed;
    m.tail_trimmed = c.member_trimmed;
    t.ctx.digests[t.file("k.jpg")] = k;
    t.ctx.digests[t.file("m.jpg")] = m;
    Counts counts;
    StoredDraft d = t.judge("k.jpg", "m.jpg", &counts);
    EXPECT_EQ(class_word(d.v), class_word(c.v));
    EXPECT_EQ(d.x, c.text);
    EXPECT_EQ(counts.digest_checks, c.digest_checks);
  }
}

// The decoded comparison: the same picture with other EXIF and the camera's preview
// padded otherwise is the same photo; another preview is data the kept file lacks.
TEST(PairVerdict, DecodedTailsAreComparedWithoutTheirZeroPadding) {
  Pairs t;
  const Image base = scene(400, 300);
  // All four files reuse these compressed pixels, so the measured difference is 0 for each member
  // and the verdict rests on the data after the picture.
  const std::string pixels = jpeg(base, 95);
  const std::string preview = jpeg(resample::area_average(base, 160, 120), 80);
  const std::string other_preview = jpeg(resample::area_average(scene(400, 300, 200, 100), 160, 120), 80);
  // A changed artist keeps the files from being byte-identical, and the tail is placed after the
  // end of the JPEG, where a decoder does not look for pixels.
  auto camera = [&](const char* artist, const std::string& tail) {
    auto exif = test::TiffBuilder().ascii(test::TiffBuilder::ifd0, 0x010F, "SONY").ascii(test::TiffBuilder::ifd0, 0x013B, artist);
    return test::jpeg_with_exif(pixels, exif.build()) + tail;
  };
  const std::string pad(1112, '\0');
  // The keeper has zeros on both sides of its preview. edited.jpg shortens those behind it from
  // 17641 to 1 and unpadded.jpg has none at all, so zeros must be ignored at both ends of the
  // tail.
  t.add("keeper.jpg", base, camera("", pad + preview + std::string(17641, '\0')));
  t.add("edited.jpg", base, camera("x", pad + preview + std::string(1, '\0')));
  t.add("unpadded.jpg", base, camera("y", preview));
  // The padding is the same as in edited.jpg, so the different preview alone turns the same photo
  // into a re-save.
  t.add("other.jpg", base, camera("x", pad + other_preview + std::string(1, '\0')));
  t.load();
  const std::string extra = "same pixels, but the copy has embedded data (Motion Photo, gain map) the kept file lacks";
  const std::vector<std::tuple<const char*, AnalysisClass, std::optional<std::string>>> cases = {
      {"edited.jpg", AnalysisClass::same_photo, std::nullopt},
      {"unpadded.jpg", AnalysisClass::same_photo, std::nullopt},
      {"other.jpg", AnalysisClass::resaved, extra},
  };
  for (const auto& [member, v, text] : cases) {
    SCOPED_TRACE(member);
    StoredDraft d = t.judge("keeper.jpg", member);
    EXPECT_EQ(class_word(d.v), class_word(v));
    EXPECT_EQ(d.x, text);
    EXPECT_EQ(d.t, 0.0);
  }
}

TEST(PairVerdict, SignatureEstimatesOnlyForTheAcceptedClasses) {
  Stored t;
  t.ctx.digests[t.file("k.jpg")] = digest(4000, 3000, 1);
  // Unequal bands show that the pixels are not identical but not by how much, so the signatures
  // are asked next.
  t.ctx.digests[t.file("m.jpg")] = digest(4000, 3000, 2);  // bands differ: not the same pixels

  // Far apart: look-alike, accepted.
  t.ctx.signatures[t.file("k.jpg")] = signature(100);
  // The 300 changed samples differ by 100 and are reported as a tile difference of 150.0, far
  // beyond the limit of 4.0.
  t.ctx.signatures[t.file("m.jpg")] = signature(100, 200, 300);
  Counts counts;
  StoredDraft d = t.judge("k.jpg", "m.jpg", &counts);
  EXPECT_EQ(d.v, AnalysisClass::lookalike);
  ASSERT_TRUE(d.x);
  EXPECT_EQ(*d.x, "edited or different (largest tile difference 150.0) (estimated from the scan)");
  EXPECT_EQ(d.t, 150.0);
  EXPECT_EQ(counts.stored_checks, 1u);
  EXPECT_EQ(counts.pixel_checks, 1u);

  // Close: would be a re-save, which the default accepted classes decline; then decoded.
  t.ctx.signatures[t.file("m.jpg")] = signature(100, 101, 10);
  d = t.judge("k.jpg", "m.jpg", &counts);
  EXPECT_EQ(counts.stored_declined, 1u);
  EXPECT_EQ(counts.stored_checks, 0u);
  EXPECT_EQ(d.x, "kept file: could not read the file");

  // With re-saves accepted, the estimate stands.
  t.ctx.params.stored_verdicts.push_back(AnalysisClass::resaved);
  d = t.judge("k.jpg", "m.jpg", &counts);
  EXPECT_EQ(d.v, AnalysisClass::resaved);
  EXPECT_EQ(d.x, "small pixel differences (re-saved) (estimated from the scan)");
}

TEST(PairVerdict, SignatureEstimateOfABurstHasNoTextOfItsOwn) {
  Stored t;
  // Loading again with both names gives them one burst root. It has to come before the digests and
  // signatures are filled in, because their file numbers are looked up in the loaded list.
  t.load({"k.jpg", "m.jpg"});
  t.ctx.digests[t.file("k.jpg")] = digest(4000, 3000, 1);
  t.ctx.digests[t.file("m.jpg")] = digest(4000, 3000, 2);
  t.ctx.signatures[t.file("k.jpg")] = signature(100);
  // A difference of 10 gives an estimate of 15.0, which would be a look-alike outside a burst.
  // Neither record has a capture time, so the time step cannot settle the pair first.
  t.ctx.signatures[t.file("m.jpg")] = signature(100, 110, 5);
  StoredDraft d = t.judge("k.jpg", "m.jpg");
  EXPECT_EQ(d.v, AnalysisClass::burst);
  EXPECT_EQ(d.x, "estimated from the scan");
  EXPECT_EQ(d.t, 15.0);
}

// ---- the rule on compared pixels ----

TEST(PairVerdict, PixelVerdictThresholdsAndTexts) {
  Pairs t;
  t.add(Photo{.rel = "k.jpg", .bytes = "k", .on_disk = false});
  t.add(Photo{.rel = "m.jpg", .bytes = "m", .on_disk = false});
  // The scan recorded embedded data in this file. As member that counts against it even when the
  // facts passed in are clean; as keeper it does no harm, since nothing would be lost.
  t.add(Photo{.rel = "mp.jpg", .bytes = "mp", .payload = "motion_photo:1234,trailing", .on_disk = false});
  t.add(Photo{.rel = "bad.jpg", .bytes = "bad", .decode_ok = 0, .on_disk = false});
  t.load();
  // In order: both have the same colour profile, the copy has no embedded data that the keeper
  // lacks, and the keeper decodes cleanly. Each row below clears one at a time to show which text
  // it brings.
  const PixelFacts clean{true, true, true};
  // Every ordered comparison with NaN is false, so the rule must ask whether the differences are
  // within the limits. Asking whether they exceed them would let an unmeasurable pair pass as a
  // re-save.
  const double nan = std::nan("");
  struct Case {
    const char* keeper;
    const char* member;
    PixelFacts facts;
    bool burst;
    double tile, mean;
    // Tells whether the keeper's asset has every kind of file that the member's has. If not, even
    // equal pixels give a look-alike.
    bool covers;
    AnalysisClass v;
    std::optional<std::string> text;
  };
  // Both limits are inclusive and both must hold: 4.0 with 2.0 is a re-save, 4.5 with 1.0 fails on
  // the tile and 3.0 with 2.5 on the mean. The text names the tile difference even when the mean
  // was the cause. A burst comes before the profile check, so that row has no text.
  const std::vector<Case> cases = {
      {"k.jpg", "m.jpg", clean, false, 0, 0, true, AnalysisClass::same_photo, std::nullopt},
      {"k.jpg", "m.jpg", clean, false, 0, 0, false, AnalysisClass::lookalike,
       "same photo, but its asset has files (Live Photo video, RAW, sidecar) the kept one lacks"},
      {"k.jpg", "m.jpg", clean, false, 4.0, 2.0, true, AnalysisClass::resaved, "small pixel differences (re-saved)"},
      {"k.jpg", "m.jpg", clean, false, 4.5, 1.0, true, AnalysisClass::lookalike,
       "edited or different (largest tile difference 4.5)"},
      {"k.jpg", "m.jpg", clean, false, 3.0, 2.5, true, AnalysisClass::lookalike,
       "edited or different (largest tile difference 3.0)"},
      {"k.jpg", "m.jpg", clean, false, nan, 0, true, AnalysisClass::lookalike,
       "edited or different (largest tile difference nan)"},
      {"k.jpg", "m.jpg", {false, true, true}, false, 0, 0, true, AnalysisClass::resaved,
       "same pixels, different ICC colour profile"},
      {"k.jpg", "m.jpg", {false, true, true}, true, 0, 0, true, AnalysisClass::burst, std::nullopt},
      {"k.jpg", "m.jpg", {true, false, true}, false, 0, 0, true, AnalysisClass::resaved,
       "same pixels, but the copy has embedded data (Motion Photo, gain map) the kept file lacks"},
      {"k.jpg", "mp.jpg", clean, false, 0, 0, true, AnalysisClass::resaved,
       "same pixels, but the copy has embedded data (Motion Photo, gain map) the kept file lacks"},
      {"mp.jpg", "k.jpg", clean, false, 0, 0, true, AnalysisClass::same_photo, std::nullopt},
      {"k.jpg", "m.jpg", {true, true, false}, false, 0, 0, true, AnalysisClass::resaved,
       "same pixels, but the kept file does not decode cleanly"},
      {"bad.jpg", "m.jpg", clean, false, 0, 0, true, AnalysisClass::resaved,
       "same pixels, but the kept file does not decode cleanly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keeper) + " / " + c.member + " tile " + std::to_string(c.tile));
    // The rule is called directly with made-up figures, so the photos serve for their records
    // alone and nothing is opened.
    StoredDraft d = pixel_verdict(t.ctx, t.asset(c.keeper), t.asset(c.member), c.facts, c.burst, c.tile, c.mean, c.covers);
    EXPECT_EQ(class_word(d.v), class_word(c.v));
    EXPECT_EQ(d.x, c.text);
    EXPECT_EQ(d.a, t.asset(c.member));
  }
}

}  // namespace
}  // namespace lu::analysis
