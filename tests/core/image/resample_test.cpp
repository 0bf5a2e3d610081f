/*
 * Checks the resampling functions in two ways: tiny images whose results can be worked out by
 * hand, and larger ones that must keep a property such as their mean or the order of a ramp.
 * Images come from row8, the support helpers or, for float samples, raw bytes, and each result is
 * read back from its data buffer. Several expected values sit on or near a half, so a change in
 * rounding shows up here first.
 */
#include "core/image/resample.hpp"

#include <gtest/gtest.h>

#include "support/images.hpp"

namespace lu::resample {
namespace {

using decode::ColorType;
using decode::Image;
using test::make_image;

// Builds an image one pixel high whose sample at x is values[x]. The value is handed over as
// unsigned, so with gray16 it can hold a full 16-bit sample such as 65535.
Image row8(std::vector<unsigned> values, ColorType c = ColorType::gray8) {
  return make_image(static_cast<std::uint32_t>(values.size()), 1, c, [&](std::uint32_t x, auto, auto) { return values[x]; });
}

// The longer side becomes the box and the other is scaled and rounded: 300x200 in 256 gives 200 *
// 256 / 300 = 170.67, so 171. Smaller images are enlarged, and a side never drops to 0: 1x1000
// would give 0.256 but stays 1.
TEST(Resample, FitInsideKeepsTheAspectAndRounds) {
  struct Case {
    std::uint32_t w, h, box, ew, eh;
  } cases[] = {
      {300, 200, 256, 256, 171},  {100, 50, 256, 256, 128}, {1025, 1024, 768, 768, 767},
      {1000, 1000, 768, 768, 768}, {504, 378, 256, 256, 192}, {1, 1000, 256, 1, 256},
      {5000, 1, 256, 256, 1},      {3, 7, 256, 110, 256},
  };
  for (const Case& c : cases) {
    auto [w, h] = fit_inside(c.w, c.h, c.box);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
}

// Each target pixel is the mean of the source area under it, with partly covered pixels counted by
// their share. Going from 2 pixels to 3, the middle one takes a third of each source pixel, so 0
// and 255 give 127.5, rounded up to 128.
TEST(Resample, AreaAverageWeighsTheCoveredArea) {
  struct Case {
    std::string name;
    Image src;
    std::uint32_t w, h;
    decode::PixelBytes expected;
  } cases[] = {
      {"halve", row8({0, 10, 20, 30}), 2, 1, {5, 25}},
      // Target pixels cover 1.5 source pixels: (0 + 10 / 2) / 1.5 and (10 / 2 + 21) / 1.5.
      {"thirds", row8({0, 10, 21}), 2, 1, {3, 17}},
      {"half rounds up", row8({0, 1}), 1, 1, {1}},
      {"enlarge shares the middle pixel", row8({0, 255}), 3, 1, {0, 128, 255}},
      {"enlarge copies", row8({7}), 3, 2, {7, 7, 7, 7, 7, 7}},
      {"same size is a copy", row8({9, 200, 3}), 3, 1, {9, 200, 3}},
      {"two dimensions", make_image(2, 2, ColorType::gray8, [](auto x, auto y, auto) { return x * 100 + y * 10; }), 1, 1, {55}},
      {"channels apart", make_image(2, 1, ColorType::rgb8, [](auto x, auto, unsigned c) { return x * 10 + c * 100; }), 1, 1,
       {5, 105, 205}},
  };
  for (const Case& c : cases) {
    Image out = area_average(c.src, c.w, c.h);
    EXPECT_EQ(out.width, c.w) << c.name;
    EXPECT_EQ(out.height, c.h) << c.name;
    EXPECT_EQ(out.color, c.src.color) << c.name;
    EXPECT_EQ(out.data, c.expected) << c.name;
  }
  // 16-bit samples are averaged at 16 bits: (0 + 65535) / 2 rounds up to 32768.
  Image wide = area_average(row8({0, 65535}, ColorType::gray16), 1, 1);
  // Samples of 16 bits are stored low byte first, so 32768 (0x8000) reads as 00 80.
  EXPECT_EQ(wide.data, (decode::PixelBytes{0x00, 0x80}));
}

TEST(Resample, AreaAverageOfALargeImageKeepsItsMean) {
  // Many source rows per target row, uneven in both directions.
  Image src = test::noise_rgb(1003, 777, 5);
  Image out = area_average(src, 17, 13);
  std::uint64_t in_sum = 0, out_sum = 0;
  for (auto v : src.data) in_sum += v;
  for (auto v : out.data) out_sum += v;
  const double in_mean = double(in_sum) / src.data.size(), out_mean = double(out_sum) / out.data.size();
  // Target pixels cover equal areas, so before rounding their mean equals the source mean.
  // Rounding moves each sample by at most 0.5, which bounds the drift of the mean as well.
  EXPECT_NEAR(in_mean, out_mean, 0.5);
}

// The single-colour results 54, 182 and 18 add up to 254, yet white must give 255, so the weighted
// sum has to be rounded once and not per channel. Samples of 16 bits are scaled down by 257 (65535
// / 255): 25829 / 257 is just over 100.5 and becomes 101.
TEST(Resample, GreyUsesTheDocumentedWeightsOnEveryLayout) {
  struct Case {
    std::string name;
    Image src;
    std::uint8_t expected;
  } cases[] = {
      {"red", make_image(1, 1, ColorType::rgb8, [](auto, auto, unsigned c) { return c == 0 ? 255 : 0; }), 54},
      {"green", make_image(1, 1, ColorType::rgb8, [](auto, auto, unsigned c) { return c == 1 ? 255 : 0; }), 182},
      {"blue", make_image(1, 1, ColorType::rgb8, [](auto, auto, unsigned c) { return c == 2 ? 255 : 0; }), 18},
      {"white", make_image(1, 1, ColorType::rgb8, [](auto, auto, auto) { return 255; }), 255},
      {"alpha ignored", make_image(1, 1, ColorType::rgba8, [](auto, auto, unsigned c) { return c == 3 ? 0 : 100; }), 100},
      {"grey alpha", make_image(1, 1, ColorType::graya8, [](auto, auto, unsigned c) { return c == 0 ? 77 : 3; }), 77},
      {"16-bit white", make_image(1, 1, ColorType::rgb16, [](auto, auto, auto) { return 65535; }), 255},
      {"16-bit grey", make_image(1, 1, ColorType::gray16, [](auto, auto, auto) { return 257 * 100; }), 100},
      {"16-bit rounds half up", make_image(1, 1, ColorType::gray16, [](auto, auto, auto) { return 257 * 100 + 129; }), 101},
  };
  for (const Case& c : cases) {
    Image g = to_gray8(c.src);
    // Stops the test on a wrong layout, since data[0] is the grey value only in a gray8 image.
    ASSERT_EQ(g.color, ColorType::gray8) << c.name;
    EXPECT_EQ(g.data[0], c.expected) << c.name;
  }
  Image f;
  f.width = f.height = 1;
  f.color = ColorType::rgb32f;
  const float one[3] = {1.0f, 1.0f, 1.0f};
  // The pixel buffer holds bytes, so the floats are copied in as their in-memory representation,
  // 12 bytes for the one pixel. A sample of 1.0 stands for full white.
  f.data.assign(reinterpret_cast<const std::uint8_t*>(one), reinterpret_cast<const std::uint8_t*>(one) + sizeof one);
  EXPECT_EQ(to_gray8(f).data[0], 255);
}

// A flat image stays flat only if the weights for every target pixel add up to one; otherwise 93
// would drift, above all near the borders where the kernel is cut off.
TEST(Resample, LanczosKeepsUniformAndOrderedImages) {
  Image flat = make_image(256, 171, ColorType::gray8, [](auto, auto, auto) { return 93; });
  Image small = lanczos3_gray8(flat, 17, 16);
  EXPECT_EQ(small.data, decode::PixelBytes(17 * 16, 93));

  // A left-to-right ramp stays strictly increasing along every row.
  Image ramp = make_image(256, 40, ColorType::gray8, [](std::uint32_t x, auto, auto) { return x; });
  Image r = lanczos3_gray8(ramp, 17, 16);
  // Stops at column 15 because each step compares a pixel with its right neighbour, and column 16
  // is the last of the 17.
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) EXPECT_LT(r.data[y * 17 + x], r.data[y * 17 + x + 1]) << x << "," << y;

  // At the same size every tap but the centre falls on a zero of the kernel.
  Image noise = resample::to_gray8(test::noise_rgb(23, 9, 3));
  EXPECT_EQ(lanczos3_gray8(noise, 23, 9).data, noise.data);

  // Sharp edges ring beyond the range; the result is clamped, not wrapped.
  Image edge = make_image(8, 1, ColorType::gray8, [](std::uint32_t x, auto, auto) { return x < 4 ? 0 : 255; });
  Image up = lanczos3_gray8(edge, 40, 1);
  EXPECT_EQ(up.data.front(), 0);
  EXPECT_EQ(up.data.back(), 255);
}

}  // namespace
}  // namespace lu::resample
