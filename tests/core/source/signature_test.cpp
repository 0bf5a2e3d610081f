/*
 * Checks the perceptual hash, the capture signature, the JPEG quantisation sum, the capture id and
 * the decode step that fills a file record with them. The early tests call each function on
 * synthetic pictures whose results can be worked out by hand, or compare with a second computation
 * kept here. The later ones run encoded files through `decode_photo`, then through `read_file`,
 * and check the record together with a memory budget. A decode reserves its share and must return
 * it, so those tests read both the peak and the final use. Some expected values are pinned because
 * stored hashes depend on them.
 */
#include "core/source/signature.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "blake3.h"
#include "core/source/read.hpp"
#include "core/image/resample.hpp"
#include "support/images.hpp"
#include "support/media_fixtures.hpp"

namespace lu::signature {
namespace {

using decode::ColorType;
using decode::Image;
using test::as_bytes;
using test::make_image;
using read::read_file;
using read::SourceBytes;

std::string hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto v : b) s += {d[v >> 4], d[v & 15]};
  return s;
}

// Drops the 11 header bytes: version, two 4-byte sizes and the 2-byte quantisation sum. The
// remaining 1024 bytes are the 32 x 32 grid, row by row.
std::vector<std::uint8_t> grid_of(const std::array<std::uint8_t, kSignatureBytes>& sig) {
  return {sig.begin() + 11, sig.end()};
}

// The top byte is cast before shifting; as a plain int, a value of 128 or more would be shifted
// into the sign bit.
std::uint32_t le32(const std::array<std::uint8_t, kSignatureBytes>& s, int at) {
  return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | std::uint32_t(s[at + 3]) << 24;
}

// Band means computed directly, for comparing against the signature's grid.
std::vector<std::uint8_t> band_means(const Image& grey) {
  std::vector<std::uint8_t> out;
  auto band = [](std::uint32_t i, std::uint32_t side) {
    // With side 40, band 7 runs from 7 x 40 / 32 = 8 up to 8 x 40 / 32 = 10, so columns 8 and 9.
    // With side 10, bands 0 and 1 both start at 0 and would end at 0; `lo + 1` keeps one pixel in
    // each, so neighbouring bands can share it and the division below never meets n = 0.
    std::uint32_t lo = i * side / 32, hi = std::min(side, std::max((i + 1) * side / 32, lo + 1));
    return std::pair{lo, hi};
  };
  for (std::uint32_t j = 0; j < 32; ++j)
    for (std::uint32_t i = 0; i < 32; ++i) {
      auto [y0, y1] = band(j, grey.height);
      auto [x0, x1] = band(i, grey.width);
      std::uint64_t sum = 0, n = 0;
      for (auto y = y0; y < y1; ++y)
        for (auto x = x0; x < x1; ++x) sum += grey.data[y * grey.width + x], ++n;
      // Adding half of n rounds halves up: a sum of 3 over 2 pixels gives (3 + 1) / 2 = 2.
      out.push_back(static_cast<std::uint8_t>((sum + n / 2) / n));
    }
  return out;
}

// A hash bit stands for a rise in brightness, so a flat picture has none set, whatever its grey.
// The sizes include ones with fewer than 32 rows or columns, where grid bands have to share
// pixels.
TEST(Signature, UniformImagesHashToZeroAndGiveAFlatGrid) {
  // rgb(10, 200, 30) is grey 0.2126 x 10 + 0.7152 x 200 + 0.0722 x 30 = 147.33.
  for (auto [w, h] : {std::pair{300u, 200u}, {100u, 50u}, {1u, 1u}, {2000u, 9u}}) {
    Image img = test::uniform_rgb(w, h, 10, 200, 30);
    EXPECT_EQ(perceptual_hash(img), (std::array<std::uint8_t, 32>{})) << w << "x" << h;
    scan::FileRecord record;
    EXPECT_EQ(grid_of(capture_signature(img, record, 0)), std::vector<std::uint8_t>(1024, 147)) << w << "x" << h;
  }
}

// Bits compare neighbours from left to right: a rise sets the bit, a fall or no change leaves it
// clear. That is why the ramp running down the picture hashes to zero just like a flat one.
TEST(Signature, HashBitsFollowTheBrightnessSteps) {
  std::array<std::uint8_t, 32> ones;
  ones.fill(0xFF);
  EXPECT_EQ(perceptual_hash(test::horizontal_ramp(300, 200)), ones);  // brighter to the right
  Image falling = make_image(300, 200, ColorType::rgb8, [](std::uint32_t x, auto, auto) { return 255 - 255 * x / 299; });
  EXPECT_EQ(perceptual_hash(falling), (std::array<std::uint8_t, 32>{}));
  Image vertical = make_image(64, 64, ColorType::gray8, [](auto, std::uint32_t y, auto) { return y * 4; });
  EXPECT_EQ(perceptual_hash(vertical), (std::array<std::uint8_t, 32>{}));
  // Brighter to the right only in the top half: rows 0 to 4 (bytes 0 to 9) all set,
  // rows 11 to 15 (bytes 22 to 31) clear; the filter's reach blends the rows between.
  Image half = make_image(256, 256, ColorType::gray8, [](std::uint32_t x, std::uint32_t y, auto) { return y < 128 ? x : 100; });
  auto h = perceptual_hash(half);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(h[i], 0xFF) << i;
  for (int i = 22; i < 32; ++i) EXPECT_EQ(h[i], 0x00) << i;
}

TEST(Signature, HashGoldenValues) {
  // Pinned values: any change to the resampling or the bit layout changes stored hashes.
  EXPECT_EQ(hex(perceptual_hash(test::noise_rgb(64, 48, 1))),
            "6763a8a51594555a93679694d56c568a12cd1bd0a9b227259479425a956b1ead");
  // Squared distance from (120, 90), wrapped at 256, gives curved bands with sharp edges. The
  // offset of 40 per channel keeps the channels different, so the grey conversion is pinned as
  // well.
  Image rings = make_image(300, 200, ColorType::rgb8, [](std::uint32_t x, std::uint32_t y, unsigned c) {
    const int dx = int(x) - 120, dy = int(y) - 90;
    return ((dx * dx + dy * dy) / 97 + c * 40) % 256;
  });
  EXPECT_EQ(hex(perceptual_hash(rings)), "83f303fb03f903f903f903fd03fc03fc03fd03f903f903f903f903f383f3c3e7");
}

TEST(Signature, GridCellsAreRoundedBandMeans) {
  Image cols = make_image(64, 64, ColorType::gray8, [](std::uint32_t x, auto, auto) { return x * 4; });
  auto g = grid_of(capture_signature(cols, {}, 0));
  // Band i covers columns 2i and 2i + 1 with values 8i and 8i + 4, whose mean is 8i + 2; the last
  // column of cells reaches 250, so nothing overflows a byte.
  for (int j = 0; j < 32; ++j)
    for (int i = 0; i < 32; ++i) ASSERT_EQ(g[j * 32 + i], 8 * i + 2) << i << "," << j;

  // Narrow pictures: bands of one column or two, and overlapping row bands.
  Image narrow = make_image(40, 10, ColorType::gray8, [](std::uint32_t x, auto, auto) { return x * 6; });
  auto n = grid_of(capture_signature(narrow, {}, 0));
  EXPECT_EQ(n[0], 0);     // column 0
  EXPECT_EQ(n[7], 51);    // columns 8 and 9: (48 + 54) / 2
  EXPECT_EQ(n[31], 231);  // columns 38 and 39
  // Same column band in the last grid row. The picture does not change from top to bottom, so the
  // ten rows spread over 32 bands must give the same value again.
  EXPECT_EQ(n[31 * 32 + 7], 51);

  // Each cell covers one pixel of 1 and one of 2, and the single row serves all 32 row bands.
  Image halves = make_image(64, 1, ColorType::gray8, [](std::uint32_t x, auto, auto) { return 1 + x % 2; });
  EXPECT_EQ(grid_of(capture_signature(halves, {}, 0)), std::vector<std::uint8_t>(1024, 2));  // 1.5 rounds up
}

TEST(Signature, HeaderHoldsVersionDisplayedSizeAndQuantSum) {
  Image img = test::uniform_rgb(40, 30, 1, 2, 3);
  // `ew` and `eh` are the size as shown. The record's width and height win over the 40 x 30 image
  // when present; orientations 5 to 8 swap the two, also when the size comes from the image.
  // Orientation 9 is outside the valid range and changes nothing.
  struct Case {
    std::optional<std::uint32_t> width, height, orientation;
    std::uint32_t ew, eh;
  } cases[] = {
      {{}, {}, {}, 40, 30},        {4032, 3024, {}, 4032, 3024}, {4032, 3024, 6, 3024, 4032},
      {4032, 3024, 8, 3024, 4032}, {4032, 3024, 3, 4032, 3024},  {4032, 3024, 9, 4032, 3024},
      {{}, {}, 5, 30, 40},
  };
  for (const Case& c : cases) {
    scan::FileRecord r;
    r.width = c.width, r.height = c.height, r.orientation = c.orientation;
    // The two bytes of the sum differ, so a swapped byte order would show up in bytes 9 and 10.
    auto sig = capture_signature(img, r, 0x1234);
    // 1 version byte + 4 + 4 for the size + 2 for the sum + 1024 grid cells.
    EXPECT_EQ(sig.size(), 1035u);
    EXPECT_EQ(sig[0], 1);
    EXPECT_EQ(le32(sig, 1), c.ew);
    EXPECT_EQ(le32(sig, 5), c.eh);
    EXPECT_EQ(sig[9], 0x34);
    EXPECT_EQ(sig[10], 0x12);
  }
}

TEST(Signature, OrientationIsAppliedBeforeTheGrid) {
  // Unequal sides make a missing quarter turn visible in the size as well as in the grid.
  const std::uint32_t W = 64, H = 32;
  // The weights differ, so a mirrored or transposed picture cannot give the same grid. The largest
  // value is 63 x 3 + 31 = 220, which still fits in 8 bits.
  auto U = [](std::uint32_t x, std::uint32_t y) { return x * 3 + y; };  // the picture as shown
  // The reference is captured with an empty record, so no orientation is applied to it.
  const auto upright = grid_of(capture_signature(make_image(W, H, ColorType::gray8, [&](auto x, auto y, auto) { return U(x, y); }), {}, 0));
  // The stored pixels for each orientation, built so that turning them shows U.
  struct Case {
    std::uint32_t orientation, sw, sh;
    // Gives the stored pixel at (x, y). For orientation 6 the stored corner (0, 0) holds U(63, 0),
    // the top right corner of the picture as shown, which is where a clockwise quarter turn puts
    // it.
    std::function<unsigned(std::uint32_t, std::uint32_t)> stored;
  } cases[] = {
      {1, W, H, [&](auto x, auto y) { return U(x, y); }},
      {2, W, H, [&](auto x, auto y) { return U(W - 1 - x, y); }},
      {3, W, H, [&](auto x, auto y) { return U(W - 1 - x, H - 1 - y); }},
      {4, W, H, [&](auto x, auto y) { return U(x, H - 1 - y); }},
      {5, H, W, [&](auto x, auto y) { return U(y, x); }},
      {6, H, W, [&](auto x, auto y) { return U(W - 1 - y, x); }},
      {7, H, W, [&](auto x, auto y) { return U(W - 1 - y, H - 1 - x); }},
      {8, H, W, [&](auto x, auto y) { return U(y, H - 1 - x); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    Image stored = make_image(c.sw, c.sh, ColorType::gray8, [&](auto x, auto y, auto) { return c.stored(x, y); });
    scan::FileRecord r;
    // The record holds the stored size, 32 x 64 for orientations 5 to 8; the header must
    // nevertheless come out as 64 x 32.
    r.width = c.sw, r.height = c.sh, r.orientation = c.orientation;
    auto sig = capture_signature(stored, r, 0);
    EXPECT_EQ(grid_of(sig), upright);
    EXPECT_EQ(le32(sig, 1), W);
    EXPECT_EQ(le32(sig, 5), H);
  }
}

TEST(Signature, OnlyPicturesAboveAMegapixelAreShrunkFirst) {
  // The two sizes lie on either side of the limit: 1,000,000 pixels are not shrunk, 1025 x 1024 =
  // 1,049,600 are.
  Image million = test::noise_rgb(1000, 1000, 7);  // 1,000,000 pixels: used as it is
  EXPECT_EQ(grid_of(capture_signature(million, {}, 0)), band_means(resample::to_gray8(million)));
  // The longer side becomes 768 and the other follows: 1024 x 768 / 1025 = 767.25, so 767. The
  // expected grid shrinks in colour and converts to grey afterwards; rounding can differ if the
  // two steps change places.
  Image more = test::noise_rgb(1025, 1024, 8);  // shrunk to 768 x 767 first
  EXPECT_EQ(grid_of(capture_signature(more, {}, 0)),
            band_means(resample::to_gray8(resample::area_average(more, 768, 767))));
}

// Builds one JPEG segment. The big-endian length counts its own two bytes but not the marker, so a
// payload of 65 bytes is written with length 67.
std::string seg(std::uint8_t marker, const std::string& payload) {
  std::string s{'\xFF', char(marker)};
  const std::size_t len = payload.size() + 2;
  s += {char(len >> 8), char(len)};
  return s + payload;
}

// One 8-bit table: a byte with precision 0 in the high half and the table number in the low half,
// then 64 equal entries.
std::string table8(int number, int value) { return char(number) + std::string(64, char(value)); }

TEST(Signature, JpegQuantSumReadsTableZero) {
  // The length 6 is given because the text contains zero bytes, at which a plain literal would be
  // cut.
  const std::string soi = "\xFF\xD8", sos = seg(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  std::string t16(1, '\x10');  // precision 1, table 0
  for (int i = 0; i < 64; ++i) t16 += {'\x03', '\xE8'};  // 1000
  std::string t16max(1, '\x10');
  for (int i = 0; i < 64; ++i) t16max += {'\xFF', '\xFF'};
  // `expected` is a quarter of the sum over table 0, at most 65535. Entries of 2 give 64 x 2 / 4 =
  // 32 and entries of 1000 give 16000; entries of 65535 would give 1,048,560 and are capped. The
  // result is 0 when a scan, an end marker or broken structure comes before the table.
  struct Case {
    std::string name, bytes;
    std::uint16_t expected;
  } cases[] = {
      {"no table before the scan", soi + seg(0xC4, "x") + sos + seg(0xDB, table8(0, 1)), 0},
      {"table 1 then table 0 in later segment", soi + seg(0xDB, table8(1, 9)) + seg(0xDB, table8(0, 2)) + sos, 32},
      {"two tables in one segment", soi + seg(0xDB, table8(1, 9) + table8(0, 3)) + sos, 48},
      {"16-bit entries", soi + seg(0xDB, t16) + sos, 16000},
      {"capped", soi + seg(0xDB, t16max) + sos, 65535},
      {"fill bytes and restart markers are stepped over", soi + "\xFF\xFF\xFF\xD0" + seg(0xDB, table8(0, 4)) + sos, 64},
      {"table running past its segment", soi + seg(0xDB, table8(1, 1).substr(0, 30)) + seg(0xDB, table8(0, 1)) + sos, 0},
      {"garbage where a marker belongs", soi + std::string(4, '\0') + seg(0xDB, table8(0, 1)), 0},
      {"length below 2", soi + std::string("\xFF\xE0\x00\x01", 4) + seg(0xDB, table8(0, 1)), 0},
      {"segment past the end", soi + std::string("\xFF\xE0\x7F\xFF\x00\x00", 6) + seg(0xDB, table8(0, 1)), 0},
      {"end marker first", soi + std::string("\xFF\xD9\x00\x00", 4) + seg(0xDB, table8(0, 1)), 0},
      {"too short", std::string("\xFF\xD8\xFF\xDB\x00", 5), 0},
      {"not a JPEG", "PNGxxxxxxxx" + seg(0xDB, table8(0, 1)), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(jpeg_quant_sum(as_bytes(c.bytes)), c.expected) << c.name;
  // Real encoder output checks the same rule: at quality 100 all 64 entries are 1, which gives 64
  // / 4 = 16.
  const Image img = test::noise_rgb(16, 16, 2);
  EXPECT_EQ(jpeg_quant_sum(as_bytes(test::encode_jpeg(img, {.quality = 100}))), 16);  // all entries 1
  EXPECT_EQ(jpeg_quant_sum(as_bytes(test::encode_jpeg(img, {.quality = 50}))), 922);  // the standard table
}

// Recomputes the id independently, so a change to the prefix, the field order or the separators
// fails here. The order of `items` is part of the format.
std::string expected_capture(std::initializer_list<std::optional<std::string>> items) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  const char zero = 0;
  blake3_hasher_update(&h, "lu-capture-1", 12);
  blake3_hasher_update(&h, &zero, 1);
  for (const auto& i : items) {
    // A missing item still writes its separator, so a text cannot slide into the neighbouring
    // field: "A" then nothing is A 0 0, while nothing then "A" is 0 A 0.
    if (i) blake3_hasher_update(&h, i->data(), i->size());
    blake3_hasher_update(&h, &zero, 1);
  }
  std::uint8_t out[32];
  blake3_hasher_finalize(&h, out, 32);
  // Keeps the first 32 hex digits, which is half of the 32-byte digest.
  return hex(out).substr(0, 32);
}

TEST(Signature, CaptureIdNamesOneCapture) {
  scan::FileRecord r;
  r.make = "Apple";
  r.model = "iPhone 12";
  r.serial = "SN1";
  r.exif_tz_min = -300;
  const CaptureTexts t{"2021:05:02 14:03:11", "123", std::nullopt};
  const auto id = capture_id(t, r);
  // The zone offset goes in as decimal text, "-300", and the capture date as the text it was
  // given, not as a parsed time.
  EXPECT_EQ(id, expected_capture({"Apple", "iPhone 12", "2021:05:02 14:03:11", "123", "-300", "SN1", std::nullopt, std::nullopt}));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 32u);

  // Texts are cleaned: blanks and trailing NULs do not change the id.
  scan::FileRecord padded = r;
  // The explicit length 10 keeps the two trailing NULs in the string; without it the text would
  // end before them.
  padded.make = std::string("  Apple \0\0", 10);
  EXPECT_EQ(capture_id({" 2021:05:02 14:03:11\n", "123 ", std::nullopt}, padded), id);

  // An id needs a capture date, a make or a model, and at least one of sub-second text, unique id
  // and live photo id. The base record meets this, and each case changes it to test one part of
  // the rule. Blank text counts as missing.
  struct Case {
    std::string name;
    std::function<void(CaptureTexts&, scan::FileRecord&)> change;
    bool present;
  } cases[] = {
      {"no sub-second, unique id or live id", [](auto& t, auto&) { t.sub_sec_time_original.reset(); }, false},
      {"only a unique id", [](auto& t, auto&) { t.sub_sec_time_original.reset(), t.image_unique_id = "ABC"; }, true},
      {"only a live photo id", [](auto& t, auto& r) { t.sub_sec_time_original.reset(), r.live_photo_id = "L-1"; }, true},
      {"no capture date", [](auto& t, auto&) { t.date_time_original.reset(); }, false},
      {"blank capture date", [](auto& t, auto&) { t.date_time_original = "  "; }, false},
      {"no make and no model", [](auto&, auto& r) { r.make.reset(), r.model = " "; }, false},
      {"model alone", [](auto&, auto& r) { r.make.reset(); }, true},
  };
  for (const Case& c : cases) {
    // `change` edits its arguments, so each case starts from new copies; otherwise the edits would
    // pile up.
    CaptureTexts ct = t;
    scan::FileRecord cr = r;
    c.change(ct, cr);
    EXPECT_EQ(capture_id(ct, cr).has_value(), c.present) << c.name;
  }

  // Every input counts, and a missing one is not the same as an empty one elsewhere.
  scan::FileRecord no_serial = r;
  no_serial.serial.reset();
  EXPECT_NE(capture_id(t, no_serial), id);
  scan::FileRecord east = r;
  east.exif_tz_min = 60;
  EXPECT_NE(capture_id(t, east), id);
  EXPECT_EQ(capture_id(t, east), expected_capture({"Apple", "iPhone 12", "2021:05:02 14:03:11", "123", "60", "SN1", std::nullopt, std::nullopt}));
  scan::FileRecord no_zone = r;
  // A missing zone hashes as an empty slot, which keeps it distinct from an offset of 0 minutes.
  no_zone.exif_tz_min.reset();
  EXPECT_EQ(capture_id(t, no_zone), expected_capture({"Apple", "iPhone 12", "2021:05:02 14:03:11", "123", std::nullopt, "SN1", std::nullopt, std::nullopt}));
}

// Rewrites only the size in the frame header; the compressed data stays as it was. That gives a
// small file which claims a huge picture.
std::string patch_sof(std::string jpeg, std::uint16_t w, std::uint16_t h) {
  for (std::size_t p = 2; p + 9 < jpeg.size();) {  // walk the segments to the frame header
    const auto m = static_cast<std::uint8_t>(jpeg[p + 1]);
    if (m == 0xC0 || m == 0xC2) {
      // From the marker at p come two length bytes at p + 2, the precision at p + 4, then the
      // height before the width, both big-endian.
      jpeg[p + 5] = char(h >> 8), jpeg[p + 6] = char(h), jpeg[p + 7] = char(w >> 8), jpeg[p + 8] = char(w);
      return jpeg;
    }
    // The stored length includes its own two bytes, so adding 2 for the marker lands on the next
    // segment.
    p += 2 + (std::uint8_t(jpeg[p + 2]) << 8 | std::uint8_t(jpeg[p + 3]));
  }
  // Throwing stops the test; returning the bytes unpatched would let it run on an ordinary
  // picture.
  throw std::runtime_error("no frame header");
}

// One file and the record expected after decoding it. `before` holds what the record contains
// beforehand, and `decode_ok` has three states: absent means that no verdict was reached, which is
// different from false.
struct PhotoCase {
  std::string name, bytes;
  scan::FileRecord before;
  std::optional<bool> decode_ok;
  bool hashed;
  std::optional<std::uint32_t> width, height;
  std::uint64_t share;  // the budget's highest use: the decode's share
};

// For a JPEG the verdict follows `ends_with_eoi`, which the record must already hold: a cut file
// can still be hashed and yet not be ok. The other formats get their verdict from the decode
// itself. A picture too large to decode still has its size recorded.
TEST(Signature, DecodePhotoFollowsEachPathAndGivesItsShareBack) {
  constexpr std::uint64_t MiB = 1 << 20;
  scan::FileRecord jpeg_ok, jpeg_cut, rotated, preset;
  jpeg_ok.ends_with_eoi = true;
  jpeg_cut.ends_with_eoi = false;
  rotated.ends_with_eoi = true, rotated.orientation = 6;
  preset.width = 10, preset.height = 20;
  const std::string small_jpeg = test::encode_jpeg(test::noise_rgb(600, 400, 4));
  const std::string png = test::encode_png(test::noise_rgb(300, 200, 5));
  const std::string huge_png = [] {  // a real header of 20000 x 20000 RGBA16 on a tiny image
    std::string p = test::encode_png(make_image(1, 1, ColorType::rgba16, [](auto, auto, auto) { return 1; }));
    // In a PNG the width is at bytes 16 to 19 and the height at 20 to 23, big-endian; 0x4E20 is
    // 20000. At 8 bytes a pixel the full picture would need 3.2 GB.
    p[16] = p[20] = 0, p[17] = p[21] = 0, p[18] = p[22] = '\x4E', p[19] = p[23] = '\x20';
    // The checksum covers the 4-byte type and 13 bytes of data, 17 in all, and is stored
    // big-endian at byte 29. It has to match the new size, or a decoder that verifies it would
    // stop at the header.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(p.data() + 12), 17);  // "IHDR" and its data
    for (int i = 0; i < 4; ++i) p[29 + i] = static_cast<char>(crc >> (8 * (3 - i)));
    return p;
  }();
  // A share of 0 means nothing was reserved, because the file was turned down before decoding.
  // Outside the JPEG path the share is one and a half times the RGB bytes: 300 x 200 x 3 x 3 / 2 =
  // 270,000. The PNG cut after its header reserves that much too, since its size is already known
  // when the decode fails.
  std::vector<PhotoCase> cases = {
      // 600 x 400 decodes at 4/8: 300 x 200, estimate 8 x 60000.
      {"jpeg", small_jpeg, jpeg_ok, true, true, 600, 400, 8 * 300 * 200 + 4 * MiB},
      {"jpeg cut short decodes but is not ok", small_jpeg.substr(0, small_jpeg.size() * 2 / 3), jpeg_cut, false, true, 600, 400,
       8 * 300 * 200 + 4 * MiB},
      {"jpeg with a stale preset size takes the frame's", small_jpeg, [&] { auto r = preset; r.ends_with_eoi = true; return r; }(), true, true, 600, 400,
       8 * 300 * 200 + 4 * MiB},
      {"png", png, {}, true, true, 300, 200, 300 * 200 * 3 * 3 / 2},
      {"gif", test::encode_gif(4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, {{{1, 2, 3}}, {{4, 5, 6}}, {{7, 8, 9}}, {{10, 11, 12}}}), {}, true, true, 4, 2, 4 * 2 * 3 * 3 / 2},
      {"webp", test::encode_webp(test::noise_rgb(20, 10, 1)), {}, true, true, 20, 10, 20 * 10 * 3 * 3 / 2},
      {"tiff", test::encode_tiff(test::noise_rgb(20, 10, 1)), {}, true, true, 20, 10, 20 * 10 * 3 * 3 / 2},
      {"bmp", test::encode_bmp24(test::noise_rgb(20, 10, 1)), {}, true, true, 20, 10, 20 * 10 * 3 * 3 / 2},
      {"png cut after its header", png.substr(0, 100), {}, false, false, 300, 200, 300 * 200 * 3 * 3 / 2},
      {"no image at all", "just some text, no image", {}, false, false, {}, {}, 0},
      {"jpeg too large to decode keeps ends_with_eoi", patch_sof(small_jpeg, 65000, 65000), jpeg_ok, true, false, 65000, 65000, 0},
      {"general path too large leaves decode_ok absent", huge_png, {}, std::nullopt, false, 20000, 20000, 0},
  };
  for (const PhotoCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new budget for every case, because the peak never goes down and would carry over from a
    // larger picture.
    budget::Budget budget(1ull << 30);
    scan::FileRecord r = c.before;
    decode_photo(as_bytes(c.bytes), r, budget);
    EXPECT_EQ(r.decode_ok, c.decode_ok);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.phash.has_value(), c.hashed);
    EXPECT_EQ(r.signature.has_value(), c.hashed);
    if (c.hashed) {
      EXPECT_EQ(r.phash->size(), 32u);
      EXPECT_EQ(r.signature->size(), 1035u);
    }
    // Must hold after failed decodes as well; a share that is not returned would shrink the budget
    // for every later file.
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_EQ(budget.peak(), c.share);
  }
}

TEST(Signature, LargeJpegDecodesAtOneEighthAndRecordsItsFullSize) {
  // Quality 50 uses the standard quantisation table, so the sum checked below is again 922.
  const std::string jpeg = test::encode_jpeg(test::horizontal_ramp(4032, 3024), {.quality = 50});
  for (std::uint32_t orientation : {1u, 6u}) {
    budget::Budget budget(1ull << 30);
    scan::FileRecord r;
    r.ends_with_eoi = true;
    r.orientation = orientation;
    decode_photo(as_bytes(jpeg), r, budget);
    EXPECT_EQ(r.decode_ok, true);
    // The record keeps the stored size of the full frame for both orientations; only the
    // signature's header swaps it.
    EXPECT_EQ(r.width, 4032u);
    EXPECT_EQ(r.height, 3024u);
    EXPECT_EQ(budget.peak(), 8ull * 504 * 378 + (4 << 20));  // decoded as 504 x 378
    ASSERT_TRUE(r.signature);
    std::array<std::uint8_t, kSignatureBytes> sig;
    // The record's signature is copied into a fixed array because `le32` takes one.
    std::copy(r.signature->begin(), r.signature->end(), sig.begin());
    EXPECT_EQ(le32(sig, 1), orientation == 6 ? 3024u : 4032u);
    EXPECT_EQ(le32(sig, 5), orientation == 6 ? 4032u : 3024u);
    EXPECT_EQ(sig[9] | sig[10] << 8, 922);
    std::array<std::uint8_t, 32> ones;
    ones.fill(0xFF);
    // The hash is the same for both orientations, so it is taken from the pixels as stored. Had
    // orientation 6 been applied first, the ramp would run vertically and every bit would be
    // clear.
    EXPECT_EQ(std::vector<std::uint8_t>(r.phash->begin(), r.phash->end()), std::vector<std::uint8_t>(ones.begin(), ones.end()));
  }
  // The scale is the smallest of 1, 2, 4 and 8 eighths that leaves the longer side at 256 or more,
  // rounded up. 2040 / 8 = 255 is too small, so 2040 takes 2 eighths; 1021 x 2 / 8 = 255.25 rounds
  // up to 256 and is enough, while 1020 gives exactly 255 and needs 4.
  EXPECT_EQ(jpeg_scale_eighths(4032, 3024), 1u);
  EXPECT_EQ(jpeg_scale_eighths(2040, 2040), 2u);
  EXPECT_EQ(jpeg_scale_eighths(1021, 10), 2u);
  EXPECT_EQ(jpeg_scale_eighths(1020, 1020), 4u);
  EXPECT_EQ(jpeg_scale_eighths(511, 10), 4u);
  EXPECT_EQ(jpeg_scale_eighths(510, 510), 8u);
  // A progressive frame adds 8 bytes per pixel of the full frame.
  EXPECT_EQ(jpeg_decode_estimate(4032, 3024, true), 8ull * 504 * 378 + 8ull * 4032 * 3024);
  // Even at one eighth such a frame is about 8192 x 8192 pixels, which at 8 bytes each brings the
  // estimate to the limit.
  EXPECT_GE(jpeg_decode_estimate(65535, 65535, false), kJpegEstimateLimit);
}

// Source bytes with the complete file in `head` and no tail, the form in which a photo can be
// decoded.
SourceBytes whole(const std::string& bytes) {
  SourceBytes b;
  b.head.assign(bytes.begin(), bytes.end());
  b.size = bytes.size();
  b.blake3 = std::string(64, 'a');
  return b;
}

TEST(Signature, ReaderDecodesOnlyWholePhotosOfDecodableExtensions) {
  budget::Budget budget(64 << 20);
  // The three tags are the make, the original capture date and its sub-second text, just enough
  // for a capture id. The id can therefore be checked even in cases where nothing is decoded.
  const std::string tiff = test::TiffBuilder()
                               .ascii(test::TiffBuilder::ifd0, 0x010F, "Canon")
                               .ascii(test::TiffBuilder::exif, 0x9003, "2020:01:02 03:04:05")
                               .ascii(test::TiffBuilder::exif, 0x9291, "42")
                               .build();
  const std::string jpeg = test::jpeg_with_exif(test::encode_jpeg(test::noise_rgb(40, 30, 9)), tiff);
  struct Case {
    std::string name;
    SourceBytes bytes;
    std::string ext, kind;
    bool decoded;
  };
  SourceBytes split = whole(jpeg);
  // The tail is copied before the head is shortened, since it is taken from the head's last 10
  // bytes. `tail_offset` is then the new head length, so the two parts join without a gap; the
  // file is still not decoded, because it is not in one piece.
  split.tail.assign(split.head.end() - 10, split.head.end());
  split.head.resize(split.head.size() - 10);
  split.tail_offset = split.head.size();
  std::vector<Case> cases = {
      {"jpeg photo", whole(jpeg), "jpg", "photo", true},
      {"upper-case extension is not the stored form", whole(jpeg), "JPG", "photo", false},
      {"heic extension", whole(jpeg), "heic", "photo", false},
      {"not a photo", whole(jpeg), "jpg", "other", false},
      {"head and tail", split, "jpg", "photo", false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    scan::FileRecord r;
    read_file(c.bytes, c.ext, c.kind, budget, r);
    // Absent rather than false: a file that is not decoded gets no verdict and must not look
    // damaged.
    EXPECT_EQ(r.decode_ok.has_value(), c.decoded);
    EXPECT_EQ(r.phash.has_value(), c.decoded);
    EXPECT_EQ(r.signature.has_value(), c.decoded);
    if (c.decoded) {
      EXPECT_EQ(r.decode_ok, true);  // the JPEG ends with its end marker
      EXPECT_EQ(r.width, 40u);
      EXPECT_EQ(r.height, 30u);
    }
    if (c.kind == "photo") {  // the EXIF step gives every photo its capture id
      EXPECT_EQ(r.capture_id, expected_capture({"Canon", std::nullopt, "2020:01:02 03:04:05", "42", std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt}));
    }
  }
  // All cases share one budget, so a share left behind by any of them shows here.
  EXPECT_EQ(budget.used(), 0u);
}

// The photo's size is the frame's whatever its EXIF says: cameras that write 0 x 0, and
// edited copies that carry the camera's size over a cropped or scaled frame.
TEST(Signature, TheFramesSizeWinsOverTheExifSize) {
  budget::Budget budget(64 << 20);
  // Every case wraps the same 40 x 30 picture, so only the EXIF differs and the expected size
  // never changes.
  const auto pixels = test::encode_jpeg(test::noise_rgb(40, 30, 9));
  struct Case { std::string name; std::string tiff; std::uint32_t width, height; };
  const Case cases[] = {
      {"pixel dimensions 0", test::TiffBuilder().longs(test::TiffBuilder::exif, 0xA002, {0}).longs(test::TiffBuilder::exif, 0xA003, {0}).build(), 40, 30},
      {"image width and length 0", test::TiffBuilder().shorts(test::TiffBuilder::ifd0, 0x0100, {0}).shorts(test::TiffBuilder::ifd0, 0x0101, {0}).build(), 40, 30},
      {"only the width 0", test::TiffBuilder().longs(test::TiffBuilder::exif, 0xA002, {0}).longs(test::TiffBuilder::exif, 0xA003, {77}).build(), 40, 30},
      {"the camera's size over a smaller frame", test::TiffBuilder().longs(test::TiffBuilder::exif, 0xA002, {3872}).longs(test::TiffBuilder::exif, 0xA003, {2592}).build(), 40, 30},
      {"image width and length over a smaller frame", test::TiffBuilder().shorts(test::TiffBuilder::ifd0, 0x0100, {3064}).shorts(test::TiffBuilder::ifd0, 0x0101, {2379}).build(), 40, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scan::FileRecord r;
    // Goes through `read_file` so that the EXIF step and the decode both run; calling
    // `decode_photo` alone would not show which of the two sizes is kept.
    read_file(whole(test::jpeg_with_exif(pixels, c.tiff)), "jpg", "photo", budget, r);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
  }
}

}  // namespace
}  // namespace lu::signature
