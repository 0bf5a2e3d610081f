#include "core/image/pixel_digest.hpp"

#include <gtest/gtest.h>

#include "blake3.h"
#include "support/images.hpp"

namespace lu::pixel_digest {
namespace {

using decode::ColorType;
using test::as_bytes;
using test::make_image;

constexpr std::uint64_t kLimit = 256ull << 20;

Bytes digest16(std::initializer_list<std::string_view> parts) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  for (auto p : parts) blake3_hasher_update(&h, p.data(), p.size());
  Bytes out(16);
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

std::string le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

Bytes slice(const Bytes& b, std::size_t at, std::size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

Bytes record_of(const std::string& file, std::uint64_t limit = kLimit) {
  budget::Budget budget(1ull << 30);
  auto r = compute(as_bytes(file), budget, limit);
  if (!r) throw std::runtime_error("no pixel digest");
  return *r;
}

TEST(PixelDigest, RecordLayoutBitForBit) {
  struct Case {
    std::string name;
    decode::Image img;
  } cases[] = {
      {"rgb8, 300 rows", test::noise_rgb(3, 300, 1)},
      {"gray16, 260 rows", make_image(5, 260, ColorType::gray16, [](auto x, auto y, auto) { return x * 9000 + y; })},
      {"rgba8, 256 rows", make_image(2, 256, ColorType::rgba8, [](auto x, auto y, unsigned c) { return (x + y * 3 + c * 50) % 256; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes rec = record_of(test::encode_png(c.img));
    const std::uint32_t bands = (c.img.height + 255) / 256;
    ASSERT_EQ(rec.size(), 51 + 16 * bands);
    const std::uint64_t estimate = 2 * c.img.data.size() + 1048576;
    const std::string fixed = std::string{1, 1 | 8, char(c.img.color)} + le(c.img.width, 4) + le(c.img.height, 4) + le(estimate, 8);
    EXPECT_EQ(slice(rec, 0, 19), Bytes(fixed.begin(), fixed.end()));
    EXPECT_EQ(slice(rec, 19, 16), Bytes(16, 0));  // no profile
    EXPECT_EQ(slice(rec, 35, 16), digest16({"lu-tail"}));
    const std::string header = std::string{1, char(c.img.color)} + le(c.img.width, 4) + le(c.img.height, 4);
    const std::size_t row = c.img.row_bytes();
    for (std::uint32_t i = 0; i < bands; ++i) {
      const std::size_t first = i * 256, rows = std::min<std::size_t>(256, c.img.height - first);
      const std::string_view pixels(reinterpret_cast<const char*>(c.img.data.data()) + first * row, rows * row);
      EXPECT_EQ(slice(rec, 51 + 16 * i, 16), digest16({"lu-tiles", decode::decoder_identity(), header, le(i, 4), pixels})) << i;
    }
  }
}

TEST(PixelDigest, BandCountFollowsTheHeight) {
  for (auto [rows, size] : {std::pair{1u, 67u}, {255u, 67u}, {256u, 67u}, {257u, 83u}, {300u, 83u}, {512u, 83u}, {513u, 99u}})
    EXPECT_EQ(record_of(test::encode_png(test::noise_rgb(2, rows, rows))).size(), size) << rows;
  EXPECT_NE(decode::decoder_identity().find("libjpeg-turbo"), std::string::npos);
}

TEST(PixelDigest, AChangedRowChangesOnlyItsBand) {
  decode::Image img = test::noise_rgb(4, 300, 3);
  const Bytes a = record_of(test::encode_png(img));
  img.data[280 * img.row_bytes() + 1] ^= 0x40;
  const Bytes b = record_of(test::encode_png(img));
  EXPECT_EQ(slice(a, 0, 67), slice(b, 0, 67));
  EXPECT_NE(slice(a, 67, 16), slice(b, 67, 16));
}

TEST(PixelDigest, AProfileChangesOnlyItsFlagAndDigest) {
  const decode::Image img = test::noise_rgb(8, 300, 4);
  const std::string icc = test::fake_icc(300);
  const Bytes plain = record_of(test::encode_png(img)), with = record_of(test::encode_png(img, {.icc = icc}));
  ASSERT_EQ(plain.size(), with.size());
  EXPECT_EQ(plain[1], 1 | 8);
  EXPECT_EQ(with[1], 1 | 2 | 8);
  EXPECT_EQ(slice(with, 19, 16), digest16({"lu-icc", icc}));
  for (std::size_t i = 0; i < plain.size(); ++i)
    if (i != 1 && (i < 19 || i >= 35)) EXPECT_EQ(plain[i], with[i]) << i;
}

// The tail digest leaves out the zero padding at either end of the tail (flag 8): a
// camera pads around the preview it appends, and a metadata editor rewrites that padding.
TEST(PixelDigest, DataAfterTheEndMarker) {
  const std::string jpeg = test::encode_jpeg(test::noise_rgb(24, 16, 5));
  const std::string twenty(20, '\x07'), sixteen = std::string(16, '\x07') + std::string(100, '\0');
  const std::string data = "preview image" + std::string(30, '\0') + "more data";
  struct Case {
    std::string name, bytes, tail;
    std::uint8_t flags;
  } cases[] = {
      {"no tail", jpeg, "", 1 | 8},
      {"20 non-zero bytes", jpeg + twenty, twenty, 1 | 4 | 8},
      {"16 non-zero bytes among zeros", jpeg + sixteen, std::string(16, '\x07'), 1 | 8},
      {"padded data, zeros inside kept", jpeg + std::string(1112, '\0') + data + std::string(17641, '\0'), data, 1 | 4 | 8},
      {"the same data padded otherwise", jpeg + std::string(1112, '\0') + data + std::string(1, '\0'), data, 1 | 4 | 8},
      {"zeros only", jpeg + std::string(500, '\0'), "", 1 | 8},
      {"cut before the end marker", jpeg.substr(0, jpeg.size() - 30), "", 8},
  };
  for (const Case& c : cases) {
    const Bytes rec = record_of(c.bytes);
    EXPECT_EQ(rec[1], c.flags) << c.name;
    EXPECT_EQ(slice(rec, 35, 16), digest16({"lu-tail", c.tail})) << c.name;
  }
}

TEST(PixelDigest, DigestsTheUprightPicture) {
  const Bytes rec = record_of(test::encode_jpeg(test::noise_rgb(40, 20, 6), {.orientation = 6}));
  EXPECT_EQ(slice(rec, 3, 8), Bytes({20, 0, 0, 0, 40, 0, 0, 0}));
}

TEST(PixelDigest, RefusedOrFailedDecodesGiveNoRecord) {
  budget::Budget budget(1ull << 30);
  const std::string png = test::encode_png(test::noise_rgb(100, 100, 7));
  EXPECT_FALSE(compute(as_bytes(png), budget, 2 * 100 * 100 * 3 + 1048576 - 1));  // one byte short
  EXPECT_EQ(budget.peak(), 0u);
  EXPECT_TRUE(compute(as_bytes(png), budget, 2 * 100 * 100 * 3 + 1048576));
  EXPECT_FALSE(compute(as_bytes(png.substr(0, 200)), budget, kLimit));
  EXPECT_FALSE(compute(as_bytes(std::string("heic? no")), budget, kLimit));
  EXPECT_EQ(budget.used(), 0u);
}

}  // namespace
}  // namespace lu::pixel_digest
