#include "core/analysis/verdict_tiles.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/images.hpp"

namespace lu::verdict {
namespace {

using decode::ColorType;
using decode::Image;
using test::make_image;

// The tile means written out plainly, one sample at a time.
TileDiff reference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::uint32_t w,
                   std::uint32_t h, unsigned ch) {
  double tile_max = 0, total = 0;
  for (std::uint32_t ty = 0; ty < h; ty += 16)
    for (std::uint32_t tx = 0; tx < w; tx += 16) {
      double sum = 0, n = 0;
      for (std::uint32_t y = ty; y < std::min(h, ty + 16); ++y)
        for (std::uint32_t x = tx; x < std::min(w, tx + 16); ++x)
          for (unsigned c = 0; c < ch; ++c, ++n) {
            const std::size_t i = (std::size_t{y} * w + x) * ch + c;
            sum += std::abs(int(a[i]) - int(b[i]));
          }
      tile_max = std::max(tile_max, sum / n);
      total += sum;
    }
  return {tile_max, total / std::max(1.0, double(w) * h * ch)};
}

TEST(TileDiff, MatchesThePlainSumsForEveryShapeAndChannelCount) {
  std::mt19937 rng(7);
  for (std::uint32_t w : {1u, 15u, 16u, 17u, 33u, 70u})
    for (std::uint32_t h : {1u, 16u, 19u})
      for (unsigned ch = 1; ch <= 4; ++ch) {
        std::vector<std::uint8_t> a(std::size_t{w} * h * ch), b(a.size());
        for (auto& v : a) v = std::uint8_t(rng());
        for (auto& v : b) v = std::uint8_t(rng());
        const TileDiff got = tile_diff(a, b, w, h, ch), want = reference(a, b, w, h, ch);
        EXPECT_DOUBLE_EQ(got.tile_max, want.tile_max) << w << "x" << h << "x" << ch;
        EXPECT_NEAR(got.mean_diff, want.mean_diff, 1e-12) << w << "x" << h << "x" << ch;
        EXPECT_EQ(tile_diff(b, a, w, h, ch), got);  // symmetric
      }
  EXPECT_EQ(tile_diff({}, {}, 0, 0, 3), (TileDiff{0, 0}));
}

Image rgba_of(const Image& rgb, std::uint8_t alpha) {
  return make_image(rgb.width, rgb.height, ColorType::rgba8, [&](auto x, auto y, auto c) {
    return c == 3 ? alpha : rgb.data[(std::size_t{y} * rgb.width + x) * 3 + c];
  });
}

Image wide_of(const Image& rgb) {
  return make_image(rgb.width, rgb.height, ColorType::rgb16,
                    [&](auto x, auto y, auto c) { return rgb.data[(std::size_t{y} * rgb.width + x) * 3 + c] * 257u; });
}

Image float_of(const Image& rgb) {
  Image f;
  f.width = rgb.width, f.height = rgb.height, f.color = ColorType::rgb32f;
  f.data.resize(rgb.data.size() * 4);
  for (std::size_t i = 0; i < rgb.data.size(); ++i) {
    const float v = rgb.data[i] / 255.0f;
    std::memcpy(f.data.data() + i * 4, &v, 4);
  }
  return f;
}

Image decoded_jpeg(const Image& rgb, int quality) {
  const std::string jpeg = test::encode_jpeg(rgb, {.quality = quality});
  auto d = decode::decode(test::as_bytes(jpeg), {1ull << 30, 8, false});
  EXPECT_TRUE(d);
  return d->image;
}

TEST(CompareTiles, GeneratedPairs) {
  const Image photo = test::noise_rgb(64, 48, 3);
  const Image brighter = make_image(64, 48, ColorType::rgb8, [&](auto x, auto y, auto c) {
    return std::min(255, photo.data[(std::size_t{y} * 64 + x) * 3 + c] + 2);
  });
  // Uniform grey moved by 2 on every sample: the clamp at 255 never applies.
  const Image grey = test::uniform_rgb(40, 40, 100, 120, 140);
  const Image grey_shifted = test::uniform_rgb(40, 40, 102, 122, 142);
  Image one_tile = photo;  // the tile at (16..31, 16..31) turned black
  for (std::uint32_t y = 16; y < 32; ++y) std::memset(one_tile.data.data() + (std::size_t{y} * 64 + 16) * 3, 0, 48);

  EXPECT_EQ(compare_tiles(photo, photo), (TileDiff{0, 0}));
  EXPECT_EQ(compare_tiles(grey, grey_shifted), (TileDiff{2, 2}));
  EXPECT_EQ(compare_tiles(rgba_of(photo, 255), photo), (TileDiff{0, 0}));
  EXPECT_EQ(compare_tiles(photo, rgba_of(photo, 0)), (TileDiff{63.75, 63.75}));  // alpha alone
  EXPECT_EQ(compare_tiles(photo, wide_of(photo)), (TileDiff{0, 0}));
  EXPECT_EQ(compare_tiles(wide_of(photo), float_of(photo)), (TileDiff{0, 0}));
  // Past 8 bits both sides are RGBA, so the equal alphas count in the mean.
  EXPECT_EQ(compare_tiles(wide_of(grey), wide_of(grey_shifted)), (TileDiff{1.5, 1.5}));
  EXPECT_EQ(compare_tiles(wide_of(grey), grey_shifted), (TileDiff{1.5, 1.5}));

  // One changed tile: its mean is large, the whole image's stays small.
  auto local = compare_tiles(photo, one_tile);
  ASSERT_TRUE(local);
  EXPECT_GT(local->tile_max, 60.0);
  EXPECT_LT(local->mean_diff, local->tile_max / 8);
  auto shifted = compare_tiles(photo, brighter);
  ASSERT_TRUE(shifted);
  EXPECT_LE(shifted->tile_max, 2.0);
  EXPECT_GT(shifted->mean_diff, 1.9);

  // A re-save moves every tile a little.
  const Image smooth = test::horizontal_ramp(96, 64);
  auto resaved = compare_tiles(decoded_jpeg(smooth, 95), decoded_jpeg(smooth, 75));
  ASSERT_TRUE(resaved);
  EXPECT_GT(resaved->mean_diff, 0.0);
  EXPECT_LT(resaved->mean_diff, 3.0);
  EXPECT_LT(resaved->tile_max, 8.0);
}

TEST(CompareTiles, EdgeTilesAndSizes) {
  // 17 x 17: a 1 x 1 tile in the corner carries a difference of the last pixel alone.
  const Image a = test::uniform_rgb(17, 17, 10, 10, 10);
  Image b = a;
  std::memset(b.data.data() + (16 * 17 + 16) * 3, 100, 3);
  auto d = compare_tiles(a, b);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->tile_max, 90.0);
  EXPECT_NEAR(d->mean_diff, 90.0 / 289, 1e-12);
  // The same through the 16-bit path, where the corner's alpha counts as a fourth sample.
  auto wide = compare_tiles(wide_of(a), b);
  ASSERT_TRUE(wide);
  EXPECT_NEAR(wide->tile_max, 67.5, 1e-9);
  EXPECT_NEAR(wide->mean_diff, 67.5 / 289, 1e-9);

  // A photo turned by 90 degrees without a tag: no rotation is tried.
  EXPECT_FALSE(compare_tiles(test::uniform_rgb(40, 30, 1, 2, 3), test::uniform_rgb(30, 40, 1, 2, 3)));
  EXPECT_FALSE(compare_tiles(test::uniform_rgb(40, 30, 1, 2, 3), test::uniform_rgb(40, 31, 1, 2, 3)));
  // Gray against the same grey as RGB.
  const Image gray = make_image(20, 20, ColorType::gray8, [](auto x, auto y, auto) { return x * 10 + y; });
  const Image rgb = make_image(20, 20, ColorType::rgb8, [](auto x, auto y, auto) { return x * 10 + y; });
  EXPECT_EQ(compare_tiles(gray, rgb), (TileDiff{0, 0}));
  EXPECT_EQ(compare_tiles(Image{0, 0, ColorType::rgb8, {}}, Image{0, 0, ColorType::rgba16, {}}), (TileDiff{0, 0}));
}

}  // namespace
}  // namespace lu::verdict
