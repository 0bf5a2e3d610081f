// Small images made by the tests: pixel patterns, and encoders for every format the
// decoders read (JPEG, PNG, GIF, WebP, TIFF, BMP, HEIC), with optional EXIF orientation and
// ICC profile. Test use only: failures throw.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/image/decode.hpp"

namespace lu::test {

using Pixels = lu::decode::Image;

// Every sample of a w x h image of layout `color` set by f(x, y, channel) (8-bit and
// 16-bit samples; the value is truncated to the sample type).
template <class F>
Pixels make_image(std::uint32_t w, std::uint32_t h, lu::decode::ColorType color, F f);
Pixels uniform_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// Grey level 255 x / (w - 1) growing to the right (RGB).
Pixels horizontal_ramp(std::uint32_t w, std::uint32_t h);
// Deterministic pseudo-random RGB.
Pixels noise_rgb(std::uint32_t w, std::uint32_t h, std::uint32_t seed);
// A smooth picture of its own per seed (an 8 x 8 grid of random levels, blended), the
// same scene at any size: seeds give photos far apart, sizes and qualities look-alikes.
Pixels smooth_rgb(std::uint32_t w, std::uint32_t h, std::uint32_t seed);

// TIFF-structured EXIF block (big-endian) with one Orientation entry.
std::string exif_orientation_block(std::uint16_t orientation);
// A fake but well-formed ICC profile body of `n` bytes.
std::string fake_icc(std::size_t n = 200);

struct JpegOptions {
  int quality = 90;
  bool progressive = false;
  std::optional<std::uint16_t> orientation{};
  std::optional<std::string> icc{};
};
std::string encode_jpeg(const Pixels& img, const JpegOptions& o = {});  // gray8 or rgb8

struct PngOptions {
  std::optional<std::uint16_t> orientation{};  // eXIf chunk
  std::optional<std::string> icc{};          // iCCP chunk
};
// Any 8- or 16-bit layout of decode::Image.
std::string encode_png(const Pixels& img, const PngOptions& o = {});

// A palette PNG (8-bit indices) with an optional tRNS chunk of per-entry alphas.
std::string encode_png_palette(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& indices,
                               const std::vector<std::array<std::uint8_t, 3>>& palette,
                               const std::vector<std::uint8_t>& trns = {});

// A GIF of 8-bit indices with a global palette; `transparent` >= 0 adds a graphic
// control extension naming that index.
std::string encode_gif(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& indices,
                       const std::vector<std::array<std::uint8_t, 3>>& palette, int transparent = -1,
                       bool interlace = false);

struct WebpOptions {
  std::optional<std::uint16_t> orientation{};
  std::optional<std::string> icc{};
};
// Lossless WebP of an rgb8 or rgba8 image (extended container when metadata is given).
std::string encode_webp(const Pixels& img, const WebpOptions& o = {});

struct TiffOptions {
  std::optional<std::uint16_t> orientation{};
  std::optional<std::string> icc{};
};
// Uncompressed TIFF of a gray8, rgb8 or rgba8 image.
std::string encode_tiff(const Pixels& img, const TiffOptions& o = {});

// HEIC (HEVC through libheif) of an rgb8 image; orientation 2 to 8 is stored as the
// container's own rotation and mirroring boxes.
std::string encode_heic(const Pixels& rgb, int quality = 90, std::optional<std::uint16_t> orientation = {});

// 24-bit bottom-up BMP with a BITMAPINFOHEADER.
std::string encode_bmp24(const Pixels& rgb);

// Bytes of a string as a span.
inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

template <class F>
Pixels make_image(std::uint32_t w, std::uint32_t h, lu::decode::ColorType color, F f) {
  Pixels img;
  img.width = w;
  img.height = h;
  img.color = color;
  const unsigned ch = lu::decode::channels(color), bpp = lu::decode::bytes_per_pixel(color);
  const bool wide = bpp / ch == 2;
  img.data.assign(std::size_t{w} * h * bpp, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c) {
        const std::size_t at = (std::size_t{y} * w + x) * bpp + c * (wide ? 2 : 1);
        const auto v = static_cast<std::uint32_t>(f(x, y, c));
        img.data[at] = static_cast<std::uint8_t>(v);
        if (wide) img.data[at + 1] = static_cast<std::uint8_t>(v >> 8);
      }
  return img;
}

}  // namespace lu::test
