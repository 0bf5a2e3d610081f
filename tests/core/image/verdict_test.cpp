/*
 * Runs encoded images through decode_image and checks both the outcome and the memory accounting
 * around it. The header gives an estimate, which is held against the limit before a share is taken
 * from the budget; a failed decode gives the share back, while a successful one carries it along
 * with the pixels, profile, trailing bytes and completeness flag. Budget's used and peak values
 * make these steps visible from outside.
 */
#include "core/image/verdict.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/images.hpp"

namespace lu::verdict {
namespace {

using decode::ColorType;
using test::as_bytes;
using test::make_image;

constexpr std::uint64_t kHalfDefaultBudget = 335'544'320;

// A PNG whose header claims w x h RGBA8 over a one-pixel image (CRC kept valid).
std::string png_claiming(std::uint32_t w, std::uint32_t h) {
  // In a PNG the width starts at byte 16 and the height at byte 20, both with the high byte first.
  // The checksum at byte 29 covers the 17 bytes of chunk type and header data from byte 12, so it
  // has to be computed after the sizes are patched.
  std::string p = test::encode_png(make_image(1, 1, ColorType::rgba8, [](auto, auto, auto) { return 9; }));
  for (int i = 0; i < 4; ++i) p[16 + i] = char(w >> (8 * (3 - i))), p[20 + i] = char(h >> (8 * (3 - i)));
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(p.data() + 12), 17);
  for (int i = 0; i < 4; ++i) p[29 + i] = char(crc >> (8 * (3 - i)));
  return p;
}

// The estimate is twice the pixel bytes plus 1 MiB: 7000 * 7000 * 3 * 2 + 1,048,576 = 295,048,576.
TEST(Verdict, MemoryEstimateAndItsLimit) {
  EXPECT_EQ(memory_estimate(7000, 7000, ColorType::rgb8), 295'048'576u);
  EXPECT_EQ(memory_estimate(10000, 10000, ColorType::rgb8), 601'048'576u);
  EXPECT_EQ(memory_estimate(8000, 6000, ColorType::rgba8), 385'048'576u);
  EXPECT_EQ(memory_estimate(8000, 6000, ColorType::rgb8), 289'048'576u);
  EXPECT_EQ(memory_estimate(0xFFFFFFFF, 0xFFFFFFFF, ColorType::rgba32f), UINT64_MAX);  // saturates

  // Refused on the header alone: nothing taken from the budget.
  budget::Budget budget(1ull << 30);
  // The estimate of 385,048,576 fits the 1 GiB budget but exceeds the limit passed in, so only the
  // limit can cause this refusal.
  auto refused = decode_image(as_bytes(png_claiming(8000, 6000)), budget, kHalfDefaultBudget);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kTooLarge);
  EXPECT_EQ(refused.error().kind, ErrorKind::invalid_input);
  EXPECT_EQ(budget.peak(), 0u);
}

TEST(Verdict, FailuresGiveTheFixedTextAndReturnTheShare) {
  budget::Budget budget(1ull << 30);
  const std::string png = test::encode_png(test::noise_rgb(50, 40, 1));
  struct Case {
    std::string name, bytes;
    bool share_taken;
  } cases[] = {
      {"no image", "plain text", false},
      {"unknown header", "\x89PNG\r\n\x1a\n garbage", false},
      {"pixels cut off", png.substr(0, png.size() / 2), true},
  };
  // The cases share one budget and its peak never falls back, so the case that takes a share must
  // come last.
  for (const Case& c : cases) {
    auto d = decode_image(as_bytes(c.bytes), budget, kHalfDefaultBudget);
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error().text, kCouldNotDecode) << c.name;
    EXPECT_EQ(budget.used(), 0u) << c.name;
    EXPECT_EQ(budget.peak() > 0, c.share_taken) << c.name;
  }
}

TEST(Verdict, ImageHoldsItsShareUntilDropped) {
  budget::Budget budget(1ull << 30);
  auto d = decode_image(as_bytes(test::encode_png(test::noise_rgb(50, 40, 1))), budget, kHalfDefaultBudget);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->estimate, 2u * 50 * 40 * 3 + (1 << 20));
  EXPECT_EQ(budget.used(), d->estimate);
  // Releasing the share empties the budget although the decoded image is still alive.
  d->share.release();
  EXPECT_EQ(budget.used(), 0u);
}

// A JPEG that lost its last 40 bytes still decodes and is only marked incomplete, unlike the half
// PNG above, which is an error. Bytes after the end of a PNG are not reported as trailing.
TEST(Verdict, JpegTrailingBytesAndCompleteness) {
  budget::Budget budget(1ull << 30);
  const std::string jpeg = test::encode_jpeg(test::noise_rgb(32, 24, 3));
  const std::string video = "\0\0\0\x18" "ftypmp42 a motion photo's video";
  struct Case {
    std::string name, bytes, trailing;
    bool complete;
  } cases[] = {
      {"plain", jpeg, "", true},
      {"motion photo", jpeg + video, video, true},
      {"cut inside the scan", jpeg.substr(0, jpeg.size() - 40), "", false},
      {"png has no tail", test::encode_png(test::noise_rgb(4, 4, 1)) + "junk", "", true},
  };
  for (const Case& c : cases) {
    auto d = decode_image(as_bytes(c.bytes), budget, kHalfDefaultBudget);
    // The message is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(d) << c.name << ": " << d.error().text;
    EXPECT_EQ(std::string(d->trailing.begin(), d->trailing.end()), c.trailing) << c.name;
    EXPECT_EQ(d->complete, c.complete) << c.name;
  }
}

TEST(Verdict, PixelsComeUprightWithTheirProfile) {
  budget::Budget budget(1ull << 30);
  // a b c / d e f stored with orientation 6 shows as d a / e b / f c.
  auto stored = make_image(3, 2, ColorType::gray8, [](std::uint32_t x, std::uint32_t y, auto) { return 1 + y * 3 + x; });
  const std::string icc = test::fake_icc();
  auto d = decode_image(as_bytes(test::encode_png(stored, {.orientation = 6})), budget, kHalfDefaultBudget);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pixels.width, 2u);
  EXPECT_EQ(d->pixels.height, 3u);
  // The rows 1 2 3 and 4 5 6 turn a quarter clockwise, which also swaps width and height.
  EXPECT_EQ(d->pixels.data, (decode::PixelBytes{4, 1, 5, 2, 6, 3}));
  EXPECT_FALSE(d->icc);

  auto rgb = test::noise_rgb(6, 4, 2);
  auto with_icc = decode_image(as_bytes(test::encode_png(rgb, {.icc = icc})), budget, kHalfDefaultBudget);
  ASSERT_TRUE(with_icc);
  // The profile is optional in itself, so it is checked separately before being read.
  ASSERT_TRUE(with_icc->icc);
  EXPECT_EQ(std::string(with_icc->icc->begin(), with_icc->icc->end()), icc);
  EXPECT_EQ(with_icc->pixels.data, rgb.data);
}

}  // namespace
}  // namespace lu::verdict
