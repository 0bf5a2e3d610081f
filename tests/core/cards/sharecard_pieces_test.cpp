// The pieces that keep a card fast: the collage's middle squares, the opacity moved onto
// the one paint a shape has, and the PNG writer.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cards/sharecard_collage.hpp"
#include "core/cards/sharecard_opacity.hpp"
#include "core/cards/sharecard_png.hpp"
#include "core/image/decode.hpp"
#include "support/images.hpp"

namespace lu::sharecard {
namespace {

decode::Image decoded(const std::vector<std::uint8_t>& bytes) {
  auto d = decode::decode(bytes, decode::Options{64u << 20, 8, false});
  EXPECT_TRUE(d) << d.error().text;
  return d ? std::move(d->image) : decode::Image{};
}

// Three stripes across the long side, red, green and blue: the middle square is green.
test::Pixels stripes(std::uint32_t w, std::uint32_t h) {
  return test::make_image(w, h, decode::ColorType::rgb8, [w, h](std::uint32_t x, std::uint32_t y, unsigned c) {
    std::uint32_t along = w >= h ? x : y, length = std::max(w, h);
    unsigned stripe = along * 3 / length;
    return stripe == c ? 255 : 0;
  });
}

TEST(CollagePicture, IsTheMiddleSquareAtMostTwiceTheLargestTile) {
  struct Case {
    std::uint32_t w, h;
    bool png;
    std::uint32_t side;
  } cases[] = {
      {1600, 1200, false, 380},  // a thumbnail: decoded at half size, then averaged down
      {1200, 1600, false, 380},  // upright
      {1602, 400, false, 380},   // a panorama: the square of its short side
      {300, 120, false, 120},    // small: never enlarged
      {1600, 1200, true, 380},   // PNG too
  };
  for (const auto& c : cases) {
    std::string file = c.png ? test::encode_png(stripes(c.w, c.h)) : test::encode_jpeg(stripes(c.w, c.h));
    auto jpeg = collage_jpeg(test::as_bytes(file));
    ASSERT_TRUE(jpeg) << c.w << "x" << c.h << ": " << jpeg.error().text;
    ASSERT_GE(jpeg->size(), 3u);
    EXPECT_EQ(std::memcmp(jpeg->data(), "\xFF\xD8\xFF", 3), 0);
    decode::Image img = decoded(*jpeg);
    EXPECT_EQ(img.width, c.side) << c.w << "x" << c.h;
    EXPECT_EQ(img.height, c.side) << c.w << "x" << c.h;
    ASSERT_EQ(img.color, decode::ColorType::rgb8);
    // Green in the middle of the square; what the square shows of the side stripes (a
    // sixth of the long side) stays at its edges, if anywhere.
    const std::uint8_t* mid = img.data.data() + (std::size_t{img.height / 2} * img.width + img.width / 2) * 3;
    EXPECT_LT(mid[0], 40) << c.w << "x" << c.h;
    EXPECT_GT(mid[1], 215) << c.w << "x" << c.h;
    EXPECT_LT(mid[2], 40) << c.w << "x" << c.h;
  }
  // The photo's own orientation is honoured: a landscape file marked as turned a quarter
  // shows its stripes top to bottom, which the middle square still shows as green.
  std::string turned = test::encode_jpeg(stripes(900, 600), {.orientation = 6});
  auto upright = collage_jpeg(test::as_bytes(turned));
  ASSERT_TRUE(upright);
  EXPECT_EQ(decoded(*upright).width, 380u);
  for (std::string bad : {std::string("not a picture"), std::string("\xFF\xD8\xFF\xE0 truncated"), std::string()}) {
    EXPECT_FALSE(collage_jpeg(test::as_bytes(bad))) << bad;
  }
}

TEST(CardOpacity, MovesOntoTheOnePaintAShapeHas) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // The map's halo: a fill only.
      {R"(<circle cx="1.0" cy="2.0" r="3.0" fill="#e8a13a" opacity="0.22"/>)",
       R"(<circle cx="1.0" cy="2.0" r="3.0" fill="#e8a13a" fill-opacity="0.22"/>)"},
      // The certificate's inner frame: a stroke only.
      {R"(<rect x="37.4" y="37.4" width="10.0" height="10.0" rx="22" fill="none" stroke="#e8a13a" stroke-width="2" opacity="0.6"/>)",
       R"(<rect x="37.4" y="37.4" width="10.0" height="10.0" rx="22" fill="none" stroke="#e8a13a" stroke-width="2" stroke-opacity="0.6"/>)"},
      // No fill named: black, still one paint.
      {R"(<path d="M0 0 L1 1" opacity="0.5"/>)", R"(<path d="M0 0 L1 1" fill-opacity="0.5"/>)"},
      // A line has no inside.
      {R"(<line x1="0" y1="0" x2="1" y2="1" stroke="#000" opacity="0.5"/>)",
       R"(<line x1="0" y1="0" x2="1" y2="1" stroke="#000" stroke-opacity="0.5"/>)"},
      {R"(<circle r="1" fill="#fff" stroke="none" opacity="0.5"/>)", R"(<circle r="1" fill="#fff" stroke="none" fill-opacity="0.5"/>)"},
      {R"(<circle r="1" fill="#fff" stroke="#000" stroke-width="0" opacity="0.5"/>)",
       R"(<circle r="1" fill="#fff" stroke="#000" stroke-width="0" fill-opacity="0.5"/>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_opacity(c.in), c.out) << c.in;
  // Left as they are: both paints overlap inside the layer, a paint opacity or a style
  // could combine with it, a group or an element with content, and what is not a plain
  // tag of double-quoted attributes.
  const std::string kept[] = {
      R"(<circle r="1" fill="#fff" stroke="#000" opacity="0.5"/>)",
      R"(<circle r="1" fill="#fff" fill-opacity="0.5" opacity="0.5"/>)",
      R"(<circle r="1" fill="#fff" style="stroke:#000" opacity="0.5"/>)",
      R"(<circle r="1" fill="#fff" class="x" opacity="0.5"/>)",
      R"x(<circle r="1" fill="#fff" mask="url(#m)" opacity="0.5"/>)x",
      R"(<g opacity="0.5"><circle r="1" fill="#fff"/></g>)",
      R"(<circle r="1" fill="#fff" opacity="0.5"><title>t</title></circle>)",
      R"(<circle r='1' fill='#fff' opacity='0.5'/>)",
      R"(<text x="1" opacity="0.5">a</text>)",
      R"(<rect fill="none" stroke="none" opacity="0.5"/>)",
      R"(<circle r="1" fill="#fff" data-opacity="0.5"/>)",
  };
  for (const auto& k : kept) EXPECT_EQ(fold_opacity(k), k) << k;
  // Within a document: only the shapes change, the rest is copied byte for byte.
  std::string doc = std::string(R"(<svg xmlns="http://www.w3.org/2000/svg"><text>a &lt; b</text>)") + cases[0].in +
                    R"(<image href="data:image/jpeg;base64,/9j/4AAQ"/>)" + kept[0] + cases[1].in + "</svg>";
  std::string want = std::string(R"(<svg xmlns="http://www.w3.org/2000/svg"><text>a &lt; b</text>)") + cases[0].out +
                     R"(<image href="data:image/jpeg;base64,/9j/4AAQ"/>)" + kept[0] + cases[1].out + "</svg>";
  EXPECT_EQ(fold_opacity(doc), want);
  EXPECT_EQ(fold_opacity(""), "");
  EXPECT_EQ(fold_opacity("<circle opacity=\"0.5\""), "<circle opacity=\"0.5\"");
}

// Premultiplied native ARGB words (cairo's layout) come out as straight RGBA.
TEST(CardPng, WritesStraightRgbaFromPremultipliedPixels) {
  const std::uint32_t w = 3, h = 2;
  const std::size_t stride = 16;  // rows padded past their 12 bytes
  std::vector<std::uint8_t> pixels(stride * h, 0xEE);
  const std::uint32_t words[h][w] = {
      {0xFF102030, 0x80400000, 0x00000000},  // opaque; half-transparent red 0x80; clear
      {0xFFFFFFFF, 0x01010101, 0x40202020},
  };
  for (std::uint32_t y = 0; y < h; ++y) std::memcpy(pixels.data() + y * stride, words[y], w * 4);
  auto png = encode_png(pixels.data(), w, h, stride);
  ASSERT_TRUE(png) << png.error().text;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
  EXPECT_EQ(image.width, w);
  EXPECT_EQ(image.height, h);
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, PNG_FORMAT_FLAG_ALPHA);
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
  const std::vector<std::uint8_t> want = {
      0x10, 0x20, 0x30, 0xFF, 0x80, 0x00, 0x00, 0x80, 0, 0, 0, 0,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x40,
  };
  EXPECT_EQ(rgba, want);
  EXPECT_FALSE(encode_png(pixels.data(), 0, h, stride));
  EXPECT_FALSE(encode_png(pixels.data(), w, h, 8));  // a row shorter than its pixels
}

}  // namespace
}  // namespace lu::sharecard
