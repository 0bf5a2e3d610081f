/*
 * Checks the triangle filter on flat, striped, ramp and 16-bit images, where the expected pixels
 * follow without working out the individual weights.
 */
#include <gtest/gtest.h>

#include "core/image/resample.hpp"
#include "support/images.hpp"

namespace lu::resample {
namespace {

TEST(Triangle, UniformStaysUniformAndSizeIsExact) {
  auto img = test::uniform_rgb(101, 77, 10, 200, 30);
  // Neither 101 / 33 nor 77 / 25 is whole, so source pixels fall differently under each target
  // pixel and the weights must still add up to one.
  auto out = triangle(img, 33, 25);
  EXPECT_EQ(out.width, 33u);
  EXPECT_EQ(out.height, 25u);
  ASSERT_EQ(out.data.size(), 33u * 25 * 3);
  for (std::size_t i = 0; i < out.data.size(); i += 3) {
    ASSERT_EQ(out.data[i], 10);
    ASSERT_EQ(out.data[i + 1], 200);
    ASSERT_EQ(out.data[i + 2], 30);
  }
}

TEST(Triangle, HalvingAveragesNeighbours) {
  // Columns alternate 0 and 200: every target pixel sees both equally.
  auto img = test::make_image(64, 8, decode::ColorType::gray8, [](auto x, auto, auto) { return x % 2 ? 200 : 0; });
  auto out = triangle(img, 32, 4);
  // The outer columns are left out because the filter reaches past the border there and the two
  // values need not balance.
  for (std::size_t x = 1; x + 1 < 32; ++x) EXPECT_EQ(out.data[x], 100) << x;
}

TEST(Triangle, RampStaysOrderedAndSixteenBitKeepsItsLayout) {
  auto ramp = test::horizontal_ramp(400, 30);
  auto out = triangle(ramp, 100, 10);
  // Indexes step by 3 to compare the first channel of neighbouring pixels in the top row.
  for (std::size_t x = 1; x < 100; ++x) EXPECT_LE(out.data[(x - 1) * 3], out.data[x * 3]);
  auto deep = test::make_image(40, 40, decode::ColorType::gray16, [](auto, auto, auto) { return 60000; });
  auto small = triangle(deep, 10, 10);
  EXPECT_EQ(small.color, decode::ColorType::gray16);
  ASSERT_EQ(small.data.size(), 200u);
  // 60000 is 0xEA60, stored as 0x60 then 0xEA.
  EXPECT_EQ(small.data[0] | small.data[1] << 8, 60000);
}

}  // namespace
}  // namespace lu::resample
