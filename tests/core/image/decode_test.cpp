#include "core/image/decode.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>

#include "support/images.hpp"

namespace lu::decode {
namespace {

using test::as_bytes;
using test::make_image;

constexpr std::uint64_t kLimit = 512ull << 20;

Options full(bool metadata = false) { return Options{kLimit, 8, metadata}; }

// A pattern that differs in every pixel and channel.
Image pattern(std::uint32_t w, std::uint32_t h, ColorType c, unsigned scale = 1) {
  return make_image(w, h, c, [&](std::uint32_t x, std::uint32_t y, unsigned ch) {
    return ((x * 37 + y * 11 + ch * 71) % 251) * scale;
  });
}

Image with_opaque_alpha(std::uint32_t w, std::uint32_t h, ColorType c) {
  const unsigned last = channels(c) - 1;
  return make_image(w, h, c, [&](std::uint32_t x, std::uint32_t y, unsigned ch) {
    return ch == last ? 255u : (x * 29 + y * 13 + ch * 50) % 256;
  });
}

struct RoundTrip {
  std::string name;
  std::string bytes;
  Image expected;
};

std::vector<std::array<std::uint8_t, 3>> four_colours() { return {{{10, 20, 30}}, {{200, 0, 5}}, {{0, 255, 0}}, {{9, 9, 250}}}; }

std::vector<RoundTrip> lossless_cases() {
  std::vector<RoundTrip> cases;
  for (ColorType c : {ColorType::gray8, ColorType::graya8, ColorType::rgb8, ColorType::rgba8})
    cases.push_back({"png8/" + std::to_string(int(c)), test::encode_png(pattern(7, 5, c)), pattern(7, 5, c)});
  for (ColorType c : {ColorType::gray16, ColorType::graya16, ColorType::rgb16, ColorType::rgba16})
    cases.push_back({"png16/" + std::to_string(int(c)), test::encode_png(pattern(7, 5, c, 257)), pattern(7, 5, c, 257)});

  std::vector<std::uint8_t> idx(6 * 4);
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<std::uint8_t>(i % 4);
  auto pal = four_colours();
  auto paletted = [&](bool alpha, int transparent) {
    return make_image(6, 4, alpha ? ColorType::rgba8 : ColorType::rgb8, [&](std::uint32_t x, std::uint32_t y, unsigned ch) {
      const int i = idx[y * 6 + x];
      if (i == transparent) return 0u;
      return ch == 3 ? 255u : unsigned(pal[i][ch]);
    });
  };
  cases.push_back({"png palette", test::encode_png_palette(6, 4, idx, pal), paletted(false, -1)});
  {
    Image e = paletted(true, -1);
    for (std::uint32_t p = 0; p < 24; ++p)
      if (idx[p] == 1) e.data[p * 4 + 3] = 0;  // tRNS alpha 0 keeps its colour in PNG
    cases.push_back({"png palette trns", test::encode_png_palette(6, 4, idx, pal, {255, 0}), e});
  }
  cases.push_back({"gif", test::encode_gif(6, 4, idx, pal), paletted(false, -1)});
  cases.push_back({"gif transparent", test::encode_gif(6, 4, idx, pal, 2), paletted(true, 2)});
  std::vector<std::uint8_t> tall(3 * 19);
  for (std::size_t i = 0; i < tall.size(); ++i) tall[i] = static_cast<std::uint8_t>((i / 3) % 4);
  cases.push_back({"gif interlaced", test::encode_gif(3, 19, tall, pal, -1, true),
                   make_image(3, 19, ColorType::rgb8, [&](auto, std::uint32_t y, unsigned ch) { return unsigned(pal[y % 4][ch]); })});
  cases.push_back({"webp rgb", test::encode_webp(pattern(9, 7, ColorType::rgb8)), pattern(9, 7, ColorType::rgb8)});
  cases.push_back({"webp rgba", test::encode_webp(pattern(9, 7, ColorType::rgba8)), pattern(9, 7, ColorType::rgba8)});
  cases.push_back({"tiff gray", test::encode_tiff(pattern(5, 8, ColorType::gray8)), pattern(5, 8, ColorType::gray8)});
  cases.push_back({"tiff rgb", test::encode_tiff(pattern(5, 8, ColorType::rgb8)), pattern(5, 8, ColorType::rgb8)});
  cases.push_back({"tiff rgba", test::encode_tiff(with_opaque_alpha(5, 8, ColorType::rgba8)), with_opaque_alpha(5, 8, ColorType::rgba8)});
  cases.push_back({"bmp24", test::encode_bmp24(pattern(5, 3, ColorType::rgb8)), pattern(5, 3, ColorType::rgb8)});
  return cases;
}

TEST(Decode, LosslessFormatsGiveTheirPixelsAndTheLayoutTheHeaderAnnounced) {
  for (const RoundTrip& c : lossless_cases()) {
    SCOPED_TRACE(c.name);
    auto header = read_header(as_bytes(c.bytes), kLimit);
    ASSERT_TRUE(header) << header.error().text;
    EXPECT_EQ(header->width, c.expected.width);
    EXPECT_EQ(header->height, c.expected.height);
    EXPECT_EQ(header->color, c.expected.color);
    auto d = decode(as_bytes(c.bytes), full());
    ASSERT_TRUE(d) << d.error().text;
    EXPECT_EQ(d->image.width, c.expected.width);
    EXPECT_EQ(d->image.height, c.expected.height);
    EXPECT_EQ(d->image.color, c.expected.color);
    EXPECT_EQ(d->image.data, c.expected.data);
  }
}

TEST(Decode, SixteenBitSamplesAreLittleEndianInMemory) {
  auto img = make_image(1, 1, ColorType::gray16, [](auto, auto, auto) { return 0x1234u; });
  auto d = decode(as_bytes(test::encode_png(img)), full());
  ASSERT_TRUE(d);
  ASSERT_EQ(d->image.data.size(), 2u);
  EXPECT_EQ(d->image.data[0], 0x34);
  EXPECT_EQ(d->image.data[1], 0x12);
}

TEST(Decode, JpegDecodesCloseToTheOriginalAtEveryScale) {
  Image ramp = test::horizontal_ramp(100, 60);
  std::string rgb = test::encode_jpeg(ramp, {.quality = 95});
  auto d = decode(as_bytes(rgb), full());
  ASSERT_TRUE(d) << d.error().text;
  ASSERT_EQ(d->image.color, ColorType::rgb8);
  ASSERT_EQ(d->image.data.size(), ramp.data.size());
  for (std::size_t i = 0; i < ramp.data.size(); ++i) ASSERT_NEAR(d->image.data[i], ramp.data[i], 8) << i;

  for (unsigned scale : {1u, 2u, 4u, 8u}) {
    auto s = decode(as_bytes(rgb), Options{kLimit, scale, false});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->image.width, scaled_side(100, scale));
    EXPECT_EQ(s->image.height, scaled_side(60, scale));
  }
  EXPECT_EQ(scaled_side(100, 1), 13u);  // rounded up, as the decoder sizes its output
  EXPECT_EQ(scaled_side(4032, 1), 504u);

  Image grey = make_image(16, 16, ColorType::gray8, [](auto x, auto, auto) { return x * 16; });
  auto g = decode(as_bytes(test::encode_jpeg(grey)), full());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->image.color, ColorType::gray8);
}

TEST(Decode, ReportsOrientationAndIccProfileOfEachContainer) {
  const std::string icc = test::fake_icc();
  const Image rgb = pattern(8, 6, ColorType::rgb8);
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"jpeg", test::encode_jpeg(rgb, {.orientation = 6, .icc = icc})},
      {"png", test::encode_png(rgb, {.orientation = 6, .icc = icc})},
      {"webp", test::encode_webp(rgb, {.orientation = 6, .icc = icc})},
      {"tiff", test::encode_tiff(rgb, {.orientation = 6, .icc = icc})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decode(as_bytes(c.bytes), full(true));
    ASSERT_TRUE(d) << d.error().text;
    EXPECT_EQ(d->orientation, 6u);
    ASSERT_TRUE(d->icc);
    EXPECT_EQ(std::string(d->icc->begin(), d->icc->end()), icc);
    // Without the metadata request nothing is reported, and the pixels are the same.
    auto plain = decode(as_bytes(c.bytes), full(false));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->icc);
    EXPECT_FALSE(plain->orientation);
    EXPECT_EQ(plain->image.data, d->image.data);
  }
  auto none = decode(as_bytes(test::encode_png(rgb)), full(true));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->icc);
  EXPECT_FALSE(none->orientation);
}

TEST(Decode, ApplyOrientationFollowsEveryExifValue) {
  // a b c / d e f as grey levels 1..6.
  Image src = make_image(3, 2, ColorType::gray8, [](std::uint32_t x, std::uint32_t y, auto) { return 1 + y * 3 + x; });
  struct Case {
    std::uint32_t orientation, width;
    PixelBytes rows;
  } cases[] = {
      {0, 3, {1, 2, 3, 4, 5, 6}}, {1, 3, {1, 2, 3, 4, 5, 6}}, {2, 3, {3, 2, 1, 6, 5, 4}},
      {3, 3, {6, 5, 4, 3, 2, 1}}, {4, 3, {4, 5, 6, 1, 2, 3}}, {5, 2, {1, 4, 2, 5, 3, 6}},
      {6, 2, {4, 1, 5, 2, 6, 3}}, {7, 2, {6, 3, 5, 2, 4, 1}}, {8, 2, {3, 6, 2, 5, 1, 4}},
      {9, 3, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    Image out = apply_orientation(src, c.orientation);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, 6 / c.width);
    EXPECT_EQ(out.data, c.rows);
  }
  // Wide pixels move whole.
  Image wide = make_image(2, 1, ColorType::rgba16, [](std::uint32_t x, auto, unsigned ch) { return x * 1000 + ch; });
  Image turned = apply_orientation(wide, 6);
  ASSERT_EQ(turned.width, 1u);
  ASSERT_EQ(turned.height, 2u);
  EXPECT_TRUE(std::equal(turned.data.begin(), turned.data.begin() + 8, wide.data.begin()));
}

TEST(Decode, ExifOrientationReaderChecksEveryBound) {
  std::string block = test::exif_orientation_block(8);
  EXPECT_EQ(exif_orientation(as_bytes(block)), 8u);
  for (std::size_t n = 0; n < block.size() - 4; ++n) {  // cut anywhere before the value
    std::string cut = block.substr(0, n);
    EXPECT_FALSE(exif_orientation(as_bytes(cut))) << n;
  }
  std::string bad_offset = block;
  bad_offset[7] = '\xF0';  // IFD0 beyond the end
  EXPECT_FALSE(exif_orientation(as_bytes(bad_offset)));
}

std::string png_chunk(const char* type, const std::string& data) {
  std::string s;
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(data.size() >> (8 * i)));
  std::string body = std::string(type, 4) + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  s += body;
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(crc >> (8 * i)));
  return s;
}

std::string patch_jpeg_size(std::string jpeg, std::uint16_t w, std::uint16_t h) {
  const auto sof = jpeg.find("\xFF\xC0");
  jpeg[sof + 5] = char(h >> 8), jpeg[sof + 6] = char(h), jpeg[sof + 7] = char(w >> 8), jpeg[sof + 8] = char(w);
  return jpeg;
}

TEST(Decode, HugeHeadersAreRefusedBeforeAnyPixelMemory) {
  // Each header claims gigabytes; a decoder that allocated first would take seconds
  // and the memory of the machine. The refusal must come from the header alone.
  const std::string ihdr("\x00\x00\xEA\x60\x00\x00\xEA\x60\x10\x06\x00\x00\x00", 13);  // 60000 x 60000 RGBA16
  const std::string png = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", std::string(10, 'x')) +
                          png_chunk("IEND", "");
  std::string gif = test::encode_gif(2, 2, {0, 1, 2, 3}, four_colours());
  gif[6] = gif[7] = gif[8] = gif[9] = '\xFF';  // logical screen 65535 x 65535
  std::string bmp = test::encode_bmp24(pattern(2, 2, ColorType::rgb8));
  bmp[18] = bmp[22] = '\xA0', bmp[19] = bmp[23] = '\x86', bmp[20] = bmp[24] = '\x01';  // 100000 x 100000
  const std::string jpeg = patch_jpeg_size(test::encode_jpeg(pattern(16, 16, ColorType::rgb8)), 65000, 65000);
  struct Case {
    std::string name, bytes;
    std::uint32_t width;
  } cases[] = {{"png", png, 60000}, {"gif", gif, 65535}, {"bmp", bmp, 100000}, {"jpeg", jpeg, 65000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto header = read_header(as_bytes(c.bytes), kLimit);
    ASSERT_TRUE(header) << header.error().text;
    EXPECT_EQ(header->width, c.width);
    auto d = decode(as_bytes(c.bytes), full());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, ErrorKind::invalid_input) << d.error().text;
  }
  // An uncompressed BMP too short for the pixels its header announces is refused as cut
  // short before its 300 MB of pixels are allocated.
  std::string short_bmp = test::encode_bmp24(pattern(2, 2, ColorType::rgb8));
  short_bmp[18] = '\xA0', short_bmp[19] = '\x86', short_bmp[20] = '\x01', short_bmp[22] = '\xE8', short_bmp[23] = '\x03';
  auto cut = decode(as_bytes(short_bmp), full());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ErrorKind::invalid_data);
  EXPECT_NE(cut.error().text.find("truncated"), std::string::npos);
  // The JPEG at 1/8 would need 8125 x 8125 x 3 bytes: still refused under a small limit.
  auto scaled = decode(as_bytes(jpeg), Options{100u << 20, 1, false});
  ASSERT_FALSE(scaled);
  EXPECT_EQ(scaled.error().kind, ErrorKind::invalid_input);
}

TEST(Decode, CorruptOrTruncatedInputGivesAnErrorOrAPictureNeverACrash) {
  const Image img = pattern(40, 30, ColorType::rgb8);
  std::vector<std::uint8_t> idx(40 * 30, 1);
  struct Case {
    std::string name, bytes;
    bool truncated_half_decodes;
  } cases[] = {
      {"jpeg", test::encode_jpeg(img), true},  // libjpeg fills what is missing
      {"png", test::encode_png(img), false},
      {"gif", test::encode_gif(40, 30, idx, four_colours()), false},
      {"webp", test::encode_webp(img), false},
      {"tiff", test::encode_tiff(img), false},
      {"bmp", test::encode_bmp24(img), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.bytes.size();
    for (std::size_t len : {std::size_t{0}, std::size_t{2}, std::size_t{8}, std::size_t{20}, n / 2, n - 1}) {
      std::string cut = c.bytes.substr(0, len);
      auto d = decode(as_bytes(cut), full(true));
      if (len == n / 2) {
        EXPECT_EQ(d.has_value(), c.truncated_half_decodes) << (d ? "" : d.error().text);
      }
    }
    // Flipped bytes all through the file: any answer but a crash.
    for (std::size_t step = 1; step < 40; step += 3) {
      std::string bad = c.bytes;
      for (std::size_t i = 4 + step; i < bad.size(); i += 7 + step) bad[i] = static_cast<char>(bad[i] ^ (0x5A + step));
      (void)decode(as_bytes(bad), full(true));
      (void)read_header(as_bytes(bad), kLimit);
    }
  }
  EXPECT_FALSE(decode(as_bytes(std::string("not an image at all")), full()));
  auto truncated = decode(as_bytes(cases[0].bytes.substr(0, cases[0].bytes.size() / 2)), full());
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->image.width, 40u);
}

TEST(Decode, ProgressiveJpegWithThousandsOfScansIsRefused) {
  // Hostile files repeat scans to make decoding crawl; duplicate the last scan 600 times.
  Image grey = make_image(16, 16, ColorType::gray8, [](auto x, auto y, auto) { return x * 8 + y; });
  const std::string jpeg = test::encode_jpeg(grey, {.progressive = true});
  const auto last_sos = jpeg.rfind("\xFF\xDA");
  const auto eoi = jpeg.rfind("\xFF\xD9");
  ASSERT_NE(last_sos, std::string::npos);
  const std::string scan = jpeg.substr(last_sos, eoi - last_sos);
  std::string many = jpeg.substr(0, eoi);
  for (int i = 0; i < 600; ++i) many += scan;
  many += "\xFF\xD9";
  ASSERT_TRUE(decode(as_bytes(jpeg), full()));
  auto d = decode(as_bytes(many), full());
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().text.find("more than 500 scans"), std::string::npos) << d.error().text;
}

// A BMP built field by field, for the variants our own reader handles.
struct BmpSpec {
  std::uint32_t header_size = 40;
  std::int32_t width = 0, height = 0;
  std::uint16_t bpp = 24;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> masks{};  // in the header (V4/V5) or after it (V3)
  std::vector<std::array<std::uint8_t, 3>> palette{};
  std::string pixels{};
  std::string icc{};  // V5 embedded profile
};

void le(std::string& s, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

std::string build_bmp(const BmpSpec& b) {
  std::string dib;
  le(dib, b.header_size, 4);
  le(dib, static_cast<std::uint32_t>(b.width), 4);
  le(dib, static_cast<std::uint32_t>(b.height), 4);
  le(dib, 1, 2);
  le(dib, b.bpp, 2);
  le(dib, b.compression, 4);
  le(dib, b.pixels.size(), 4);
  le(dib, 2835, 4);
  le(dib, 2835, 4);
  le(dib, b.palette.size(), 4);
  le(dib, 0, 4);
  std::string after;
  if (b.header_size > 40) {
    for (std::size_t i = 0; i < 4; ++i) le(dib, i < b.masks.size() ? b.masks[i] : 0, 4);
  } else {
    for (auto m : b.masks) le(after, m, 4);
  }
  dib.resize(b.header_size, '\0');
  for (auto& c : b.palette) after += std::string{char(c[2]), char(c[1]), char(c[0]), '\0'};
  const std::size_t data_at = 14 + dib.size() + after.size();
  if (b.header_size == 124 && !b.icc.empty()) {
    std::memcpy(&dib[56], "DEBM", 4);  // 'MBED' little-endian
    const std::uint32_t profile_at = static_cast<std::uint32_t>(dib.size() + after.size() + b.pixels.size());
    for (int i = 0; i < 4; ++i) dib[112 + i] = char(profile_at >> (8 * i)), dib[116 + i] = char(b.icc.size() >> (8 * i));
  }
  std::string s = "BM";
  le(s, data_at + b.pixels.size() + b.icc.size(), 4);
  le(s, 0, 4);
  le(s, data_at, 4);
  return s + dib + after + b.pixels + b.icc;
}

TEST(Decode, BmpVariants) {
  const std::vector<std::array<std::uint8_t, 3>> pal = {{{0, 0, 0}}, {{255, 255, 255}}, {{255, 0, 0}}, {{0, 0, 255}}};
  auto rgb = [](std::initializer_list<int> v) { return PixelBytes(v.begin(), v.end()); };
  struct Case {
    std::string name;
    BmpSpec spec;
    ColorType color;
    PixelBytes pixels;  // top row first
  };
  std::vector<Case> cases = {
      {"24-bit top-down", {.width = 2, .height = -2, .pixels = std::string("\x01\x02\x03\x04\x05\x06\0\0\x07\x08\x09\x0a\x0b\x0c\0\0", 16)},
       ColorType::rgb8, rgb({3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10})},
      {"1-bit, padded rows", {.width = 3, .height = 2, .bpp = 1, .palette = {pal[0], pal[1]}, .pixels = std::string("\xA0\0\0\0\x40\0\0\0", 8)},
       ColorType::rgb8, rgb({0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255})},
      {"4-bit", {.width = 3, .height = 1, .bpp = 4, .palette = pal, .pixels = std::string("\x23\x10\0\0", 4)},
       ColorType::rgb8, rgb({255, 0, 0, 0, 0, 255, 255, 255, 255})},
      {"8-bit", {.width = 2, .height = 1, .bpp = 8, .palette = pal, .pixels = std::string("\x03\x02\0\0", 4)},
       ColorType::rgb8, rgb({0, 0, 255, 255, 0, 0})},
      {"16-bit 555", {.width = 2, .height = 1, .bpp = 16, .pixels = std::string("\x00\x7C\x1F\x00", 4)},
       ColorType::rgb8, rgb({255, 0, 0, 0, 0, 255})},
      {"16-bit 565 masks", {.width = 1, .height = 1, .bpp = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}, .pixels = std::string("\xE0\x07\0\0", 4)},
       ColorType::rgb8, rgb({0, 255, 0})},
      {"32-bit alpha masks V3", {.width = 1, .height = 1, .bpp = 32, .compression = 6, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .pixels = std::string("\x10\x20\x30\x80", 4)},
       ColorType::rgba8, rgb({0x30, 0x20, 0x10, 0x80})},
      {"32-bit plain ignores the fourth byte", {.width = 1, .height = 1, .bpp = 32, .pixels = std::string("\x10\x20\x30\x80", 4)},
       ColorType::rgb8, rgb({0x30, 0x20, 0x10})},
      {"RLE8 runs, literal, end of line", {.width = 4, .height = 2, .bpp = 8, .compression = 1, .palette = pal,
        .pixels = std::string("\x02\x01\x02\x02\x00\x00\x00\x03\x03\x02\x01\x00\x01\x00\x00\x01", 16)},
       ColorType::rgb8, rgb({0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 0})},
      {"RLE8 delta leaves black", {.width = 3, .height = 1, .bpp = 8, .compression = 1, .palette = pal,
        .pixels = std::string("\x01\x01\x00\x02\x01\x00\x01\x03\x00\x01", 10)},
       ColorType::rgb8, rgb({255, 255, 255, 0, 0, 0, 0, 0, 255})},
      {"RLE4", {.width = 3, .height = 1, .bpp = 4, .compression = 2, .palette = pal, .pixels = std::string("\x03\x12\x00\x01", 4)},
       ColorType::rgb8, rgb({255, 255, 255, 255, 0, 0, 255, 255, 255})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = build_bmp(c.spec);
    auto d = decode(as_bytes(bytes), full());
    ASSERT_TRUE(d) << d.error().text;
    EXPECT_EQ(d->image.color, c.color);
    EXPECT_EQ(d->image.data, c.pixels);
  }
  BmpSpec v5{.header_size = 124, .width = 1, .height = 1, .pixels = std::string("\x01\x02\x03\0", 4), .icc = "profile bytes"};
  auto d = decode(as_bytes(build_bmp(v5)), full(true));
  ASSERT_TRUE(d) << d.error().text;
  ASSERT_TRUE(d->icc);
  EXPECT_EQ(std::string(d->icc->begin(), d->icc->end()), "profile bytes");
  // A profile that points outside the file is not read.
  std::string outside = build_bmp(v5);
  outside[14 + 112 + 3] = '\x7F';
  auto o = decode(as_bytes(outside), full(true));
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->icc);
}

}  // namespace
}  // namespace lu::decode
