/*
 * Feeds encode_jpeg pictures built in memory and decodes the JPEG it returns, to check size,
 * direction and colour. A typical test draws pixels, encodes them in some format, has them shrunk,
 * and samples a few points of the decoded result. Pictures with one red quarter show how the image
 * was turned or mirrored. Colours are compared with wide limits because JPEG is lossy. The last
 * test uses damaged input and asks only for an error or a normal return.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/analysis/thumbs.hpp"
#include "support/images.hpp"

namespace lu::thumbs {
namespace {

using decode::ColorType;
using test::Pixels;

struct Rgb {
  int r, g, b;
};

// Red top-left quarter on blue: shows where the picture's top-left corner went.
Pixels quarters(std::uint32_t w, std::uint32_t h) {
  // The function is called once per channel: c is 0 for red, 1 for green and 2 for blue, and green
  // stays 0.
  return test::make_image(w, h, ColorType::rgb8, [&](auto x, auto y, auto c) {
    const bool red = x < w / 2 && y < h / 2;
    return c == 0 ? (red ? 255 : 0) : c == 2 ? (red ? 0 : 255) : 0;
  });
}

// The same picture as quarters(), built apart because GIF stores palette indexes: 0 is red and 1
// is blue.
std::string quarters_gif(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> idx(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) idx[std::size_t{y} * w + x] = x < w / 2 && y < h / 2 ? 0 : 1;
  return test::encode_gif(w, h, idx, {{255, 0, 0}, {0, 0, 255}});
}

decode::Image decoded(const Bytes& jpeg) {
  auto d = decode::decode(jpeg, {1ull << 30, 8, true});
  // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. A failed
  // decode gives an empty image.
  EXPECT_TRUE(d) << (d ? "" : d.error().text);
  EXPECT_FALSE(d && d->orientation && *d->orientation != 1);  // stored upright, no tag
  return d ? d->image : decode::Image{};
}

// Takes the position as fractions, so one call fits every size. Both must be below 1, and the
// image must have three bytes per pixel. In a 320x240 image, (0.75, 0.25) is pixel (240, 60), at
// byte (60 * 320 + 240) * 3 = 58320.
Rgb at(const decode::Image& img, double fx, double fy) {
  const auto x = static_cast<std::uint32_t>(fx * img.width), y = static_cast<std::uint32_t>(fy * img.height);
  const std::uint8_t* p = img.data.data() + (std::size_t{y} * img.width + x) * 3;
  return {p[0], p[1], p[2]};
}

bool is_red(Rgb c) { return c.r > 200 && c.b < 60; }
bool is_blue(Rgb c) { return c.b > 200 && c.r < 60; }

// Where the red quarter lies in the thumbnail.
enum class Corner { top_left, top_right, bottom_left, bottom_right };
// The four points are the centres of the quarters, far from the edges that shrinking and
// compression blur. The last corner is checked too, so a picture with no red fails here and isn't
// quietly reported as bottom right.
Corner red_corner(const decode::Image& img) {
  if (is_red(at(img, 0.25, 0.25))) return Corner::top_left;
  if (is_red(at(img, 0.75, 0.25))) return Corner::top_right;
  if (is_red(at(img, 0.25, 0.75))) return Corner::bottom_left;
  EXPECT_TRUE(is_red(at(img, 0.75, 0.75)));
  return Corner::bottom_right;
}

TEST(EncodeJpeg, EveryFormatAtBothSizesUpright) {
  // 4:3 and larger than both sizes, so each thumbnail is really shrunk: 1275 * 320 / 1700 = 240
  // and 1275 * 1600 / 1700 = 1200.
  const Pixels big = quarters(1700, 1275);
  const struct {
    const char* name;
    std::function<std::string()> make;
  } formats[] = {
      {"jpeg", [&] { return test::encode_jpeg(big); }},
      {"png", [&] { return test::encode_png(big); }},
      {"gif", [&] { return quarters_gif(1700, 1275); }},
      {"webp", [&] { return test::encode_webp(big); }},
      {"tiff", [&] { return test::encode_tiff(big); }},
      {"bmp", [&] { return test::encode_bmp24(big); }},
      {"heic", [&] { return test::encode_heic(big, 80); }},
  };
  for (const auto& f : formats) {
    const std::string bytes = f.make();
    for (auto [size, w, h] : {std::tuple{320u, 320u, 240u}, std::tuple{1600u, 1600u, 1200u}}) {
      SCOPED_TRACE(std::string(f.name) + " at " + std::to_string(size));
      auto jpeg = encode_jpeg(test::as_bytes(bytes), std::nullopt, size);
      ASSERT_TRUE(jpeg) << jpeg.error().text;
      const decode::Image img = decoded(*jpeg);
      EXPECT_EQ(img.width, w);
      EXPECT_EQ(img.height, h);
      EXPECT_EQ(img.color, ColorType::rgb8);
      EXPECT_EQ(red_corner(img), Corner::top_left);
      // Blue in the opposite corner rules out a picture that is red all over.
      EXPECT_TRUE(is_blue(at(img, 0.75, 0.75)));
    }
  }
}

TEST(EncodeJpeg, SizesOfTheTargetRule) {
  // The longer side becomes the wanted size and the other follows in proportion, but never drops
  // below 1: 10 * 320 / 10000 is 0.32 and gives 1. A picture that already fits keeps its size, as
  // 100x50 does.
  struct Case {
    std::uint32_t w, h, size, want_w, want_h;
  } cases[] = {
      {4000, 3000, 320, 320, 240}, {3000, 4000, 320, 240, 320}, {100, 50, 320, 100, 50},
      {10000, 10, 320, 320, 1},    {4000, 3000, 1600, 1600, 1200}, {321, 1, 320, 320, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.size));
    // JPEG takes the reduced decode; PNG (for the smaller ones) the full one.
    const Pixels img = test::uniform_rgb(c.w, c.h, 40, 90, 200);
    std::vector<std::string> files{test::encode_jpeg(img)};
    // Takes in 100x50, 10000x10 and 321x1. The 12-million-pixel cases are tested as JPEG only.
    if (std::uint64_t{c.w} * c.h <= 1'000'000) files.push_back(test::encode_png(img));
    for (const std::string& bytes : files) {
      auto jpeg = encode_jpeg(test::as_bytes(bytes), std::nullopt, c.size);
      ASSERT_TRUE(jpeg) << jpeg.error().text;
      const decode::Image img = decoded(*jpeg);
      EXPECT_EQ(img.width, c.want_w);
      EXPECT_EQ(img.height, c.want_h);
    }
  }
}

TEST(EncodeJpeg, OrientationFromTheImageElseTheRecordedValue) {
  const Pixels photo = quarters(4000, 3000);
  const std::string plain = test::encode_jpeg(photo);
  // Orientation 3 is a half turn, which moves the red quarter from top left to bottom right.
  const std::string tagged3 = test::encode_jpeg(photo, {.orientation = 3});
  const std::string heic6 = test::encode_heic(quarters(400, 300), 80, 6);
  // Turns by 90 or 270 degrees swap the sides, so 320x240 becomes 240x320. Recorded values outside
  // 1 to 8 leave the picture as it is. For the HEIC, applying the recorded 6 on top of the
  // container's turn would make a half turn: 320x240 with red at bottom right.
  struct Case {
    const char* name;
    // Only a reference, so the encoded files must be named variables that outlive the table.
    const std::string& bytes;
    std::optional<std::uint32_t> recorded;
    std::uint32_t w, h;
    Corner red;
  } cases[] = {
      {"recorded 6 turns 90 clockwise", plain, 6, 240, 320, Corner::top_right},
      {"recorded 8 turns 270 clockwise", plain, 8, 240, 320, Corner::bottom_left},
      {"recorded 2 mirrors", plain, 2, 320, 240, Corner::top_right},
      {"recorded 1", plain, 1, 320, 240, Corner::top_left},
      {"recorded 0", plain, 0, 320, 240, Corner::top_left},
      {"recorded 9", plain, 9, 320, 240, Corner::top_left},
      {"none recorded", plain, std::nullopt, 320, 240, Corner::top_left},
      {"own 3 wins over recorded 6", tagged3, 6, 320, 240, Corner::bottom_right},
      {"HEIC turned by its container once", heic6, 6, 240, 320, Corner::top_right},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto jpeg = encode_jpeg(test::as_bytes(c.bytes), c.recorded, 320);
    ASSERT_TRUE(jpeg) << jpeg.error().text;
    const decode::Image img = decoded(*jpeg);
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    EXPECT_EQ(red_corner(img), c.red);
  }
}

TEST(EncodeJpeg, AreaAveragingAlphaAndWideSamples) {
  // One-pixel checks shrunk by half: every target pixel is the mean of four.
  const Pixels checks = test::make_image(640, 480, ColorType::rgb8, [](auto x, auto y, auto) {
    // Each block of 2x2 holds two black and two white pixels, with a mean of 127.5. Picking single
    // pixels instead of averaging would give 0 or 255.
    return (x + y) % 2 ? 255 : 0;
  });
  auto grey = encode_jpeg(test::as_bytes(test::encode_png(checks)), std::nullopt, 320);
  ASSERT_TRUE(grey);
  const decode::Image g = decoded(*grey);
  ASSERT_EQ(g.width, 320u);
  // 997 leaves remainder 1 when divided by 3, so successive samples move through all three
  // channels.
  for (std::size_t i = 0; i < g.data.size(); i += 997) EXPECT_NEAR(g.data[i], 128, 3) << i;

  // Alpha is dropped, not composited: a fully transparent red stays red.
  const Pixels clear_red = test::make_image(64, 64, ColorType::rgba8, [](auto, auto, auto c) {
    return c == 0 ? 255 : 0;
  });
  // Full 16-bit red has to come out as full 8-bit red.
  const Pixels wide = test::make_image(64, 64, ColorType::rgb16, [](auto, auto, auto c) {
    return c == 0 ? 65535 : 0;
  });
  const Pixels gray = test::make_image(64, 64, ColorType::gray8, [](auto, auto, auto) { return 200; });
  for (const std::string& bytes : {test::encode_png(clear_red), test::encode_png(wide)}) {
    auto jpeg = encode_jpeg(test::as_bytes(bytes), std::nullopt, 320);
    ASSERT_TRUE(jpeg);
    EXPECT_TRUE(is_red(at(decoded(*jpeg), 0.5, 0.5)));
  }
  auto from_gray = encode_jpeg(test::as_bytes(test::encode_jpeg(gray)), std::nullopt, 320);
  ASSERT_TRUE(from_gray);
  const decode::Image gi = decoded(*from_gray);
  // Grey input still gives a three-channel thumbnail, which at() relies on just below.
  EXPECT_EQ(gi.color, ColorType::rgb8);
  EXPECT_NEAR(at(gi, 0.5, 0.5).g, 200, 3);
}

TEST(EncodeJpeg, CorruptOrHostileBytesAreErrorsNeverCrashes) {
  // A header that claims 100,000 x 100,000 pixels is refused before any pixel memory.
  std::string huge = test::encode_png(test::uniform_rgb(1, 1, 1, 2, 3));
  auto refused_png = [&] {
    // A PNG stores its width at bytes 16 to 19 and its height at 20 to 23, highest byte first.
    // 100000 is 0x000186A0, so each field becomes 00 01 86 A0.
    for (int i = 0; i < 4; ++i) huge[16 + i] = char(100000 >> (8 * (3 - i))), huge[20 + i] = char(100000 >> (8 * (3 - i)));
    return huge;
  }();
  // The explicit lengths matter for the WebP header, whose NUL bytes would otherwise end the
  // string after RIFF.
  for (const std::string& bytes : {std::string(), std::string("plain text, no image"), refused_png,
                                   std::string("\xFF\xD8\xFF\xE0", 4), std::string("RIFF\0\0\0\0WEBPVP8 ", 16)}) {
    auto jpeg = encode_jpeg(test::as_bytes(bytes), std::nullopt, 320);
    EXPECT_FALSE(jpeg) << bytes.size();
    if (!jpeg) {
      EXPECT_FALSE(jpeg.error().text.empty());
    }
  }
  // Every format cut short and with bytes flipped: an error or a picture, nothing else.
  const Pixels small = test::noise_rgb(48, 32, 5);
  const std::string files[] = {test::encode_jpeg(small), test::encode_png(small), quarters_gif(48, 32),
                               test::encode_webp(small), test::encode_tiff(small), test::encode_bmp24(small),
                               test::encode_heic(small, 60)};
  for (const std::string& f : files) {
    // The result is dropped on purpose, as a cut file may still decode. Orientation 6 is passed so
    // that a picture that survives goes through the turning code as well.
    for (std::size_t cut : {f.size() / 8, f.size() / 3, f.size() - 5}) (void)encode_jpeg(test::as_bytes(f.substr(0, cut)), 6, 320);
    // Starts after the first eight bytes, which for PNG are the whole signature, so the damage
    // lies behind it. The step gives at most 13 positions whatever the file size: 1300 bytes make
    // a step of 101.
    for (std::size_t at = 8; at < f.size(); at += f.size() / 13 + 1) {
      std::string bad = f;
      // XOR with a value other than zero changes the byte whatever it held.
      bad[at] = char(bad[at] ^ 0x5A);
      (void)encode_jpeg(test::as_bytes(bad), 6, 320);
    }
  }
}

}  // namespace
}  // namespace lu::thumbs
