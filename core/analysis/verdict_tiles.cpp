/*
 * Adds up absolute sample differences of two equally sized images per 16 x 16 tile and overall.
 * compare_tiles picks one of three routes: two images of one 8-bit layout go straight to tile_diff
 * over their own bytes, differing 8-bit layouts become 8-bit RGBA strips that tile_diff then
 * measures, and any other pair becomes 16-bit RGBA strips with a summing loop of its own. Both
 * strip routes work one row of tiles at a time and merge the results in Combine. Sums stay
 * integers until a tile or strip is complete, so only the final scaling and division work in
 * floating point.
 */
#include "core/analysis/verdict_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lu::verdict {

namespace {

using decode::ColorType;
using decode::Image;

constexpr std::uint32_t kTile = 16;
constexpr double kWideTo8 = 255.0 / 65535.0;

// Sum of |a[i] - b[i]| over n bytes; 16 bytes at a time where the machine can.
std::uint64_t abs_diff_sum(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  // Unaligned loads let a tile start at any byte. The loop stops when fewer than 16 bytes are
  // left: of 30 bytes it takes 16, and the byte loop below adds the other 14.
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // _mm_sad_epu8 leaves two sums of eight differences, each at most 8 x 255 = 2040, one per
    // 64-bit half, so the accumulator adds in 64-bit lanes.
    acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
  }
  sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
  for (; i < n; ++i) sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
  return sum;
}

bool is_8bit(ColorType c) { return decode::bytes_per_pixel(c) == decode::channels(c); }
bool is_float(ColorType c) { return c == ColorType::rgb32f || c == ColorType::rgba32f; }

// One pixel of any layout as RGBA with samples of T's range: gray gives equal red,
// green and blue, a missing alpha is the largest value.
template <class T>
void pixel_rgba(const Image& img, const std::uint8_t* p, T out[4]) {
  const unsigned ch = decode::channels(img.color);
  auto at = [&](unsigned c) -> T {
    if (is_float(img.color)) {
      float f;
      std::memcpy(&f, p + c * 4, 4);
      // std::clamp would hand a NaN back unchanged, and rounding it gives no defined value, so NaN
      // is made 0 first. Infinities clamp to 0 or 1.
      const double v = std::isnan(f) ? 0.0 : std::clamp(static_cast<double>(f), 0.0, 1.0);
      return static_cast<T>(std::lround(v * 65535.0));
    }
    // 257 is 65535 / 255, so 8-bit samples spread exactly over the 16-bit range: 255 becomes 65535
    // and 128 becomes 32896.
    if (is_8bit(img.color)) return static_cast<T>(sizeof(T) == 2 ? p[c] * 257u : p[c]);
    std::uint16_t v;
    std::memcpy(&v, p + c * 2, 2);
    return static_cast<T>(v);
  };
  const T full = sizeof(T) == 2 ? 65535 : 255;
  if (ch <= 2) {
    out[0] = out[1] = out[2] = at(0);
    out[3] = ch == 2 ? at(1) : full;
  } else {
    out[0] = at(0), out[1] = at(1), out[2] = at(2);
    out[3] = ch == 4 ? at(3) : full;
  }
}

// Rows [y0, y0 + rows) of an image as RGBA samples of T, packed.
template <class T>
void strip_rgba(const Image& img, std::uint32_t y0, std::uint32_t rows, std::vector<T>& out) {
  out.resize(std::size_t{img.width} * rows * 4);
  const unsigned bpp = decode::bytes_per_pixel(img.color);
  T* o = out.data();
  for (std::uint32_t y = y0; y < y0 + rows; ++y) {
    const std::uint8_t* p = img.data.data() + std::size_t{y} * img.row_bytes();
    for (std::uint32_t x = 0; x < img.width; ++x, p += bpp, o += 4) pixel_rgba<T>(img, p, o);
  }
}

// Per-strip results combined: the largest tile mean, and the means weighted by area.
struct Combine {
  double tile_max = 0;
  double weighted = 0;
  double weight = 0;

  void add(double strip_tile_max, double strip_mean, std::uint32_t width, std::uint32_t rows) {
    tile_max = std::max(tile_max, strip_tile_max);
    // Weighting by area keeps a short last strip from counting too much: at width 10, 16 rows of
    // mean 2 and 4 rows of mean 12 give (320 + 480) / 200 = 4, not 7.
    const double area = static_cast<double>(rows) * width;
    weighted += strip_mean * area;
    weight += area;
  }
  TileDiff result() const { return {tile_max, weight == 0 ? 0.0 : weighted / weight}; }
};

// Different 8-bit layouts: both sides as 8-bit RGBA, one row of tiles at a time.
TileDiff compare_8bit_strips(const Image& a, const Image& b) {
  Combine all;
  std::vector<std::uint8_t> sa, sb;
  for (std::uint32_t y = 0; y < a.height; y += kTile) {
    const std::uint32_t rows = std::min(kTile, a.height - y);
    strip_rgba(a, y, rows, sa);
    strip_rgba(b, y, rows, sb);
    const TileDiff d = tile_diff(sa, sb, a.width, rows, 4);
    all.add(d.tile_max, d.mean_diff, a.width, rows);
  }
  return all.result();
}

// At least one side wider than 8 bits: both as 16-bit RGBA, sums brought to 8 bits.
TileDiff compare_wide_strips(const Image& a, const Image& b) {
  Combine all;
  std::vector<std::uint16_t> sa, sb;
  const std::uint32_t tiles_x = (a.width + kTile - 1) / kTile;
  std::vector<std::uint64_t> sums(tiles_x);
  for (std::uint32_t y = 0; y < a.height; y += kTile) {
    const std::uint32_t rows = std::min(kTile, a.height - y);
    strip_rgba(a, y, rows, sa);
    strip_rgba(b, y, rows, sb);
    std::fill(sums.begin(), sums.end(), 0);
    for (std::size_t i = 0; i < sa.size(); ++i) {
      // Four samples make a pixel and the strip is packed, so the remainder is the column: at
      // width 20, sample 150 is pixel 37, column 17, tile 1.
      const std::size_t x = (i / 4) % a.width;
      sums[x / kTile] += static_cast<std::uint64_t>(sa[i] > sb[i] ? sa[i] - sb[i] : sb[i] - sa[i]);
    }
    double tile_max = 0;
    std::uint64_t strip_sum = 0;
    for (std::uint32_t t = 0; t < tiles_x; ++t) {
      const std::uint32_t tw = std::min(kTile, a.width - t * kTile);
      // A narrow last column or short last strip is divided by its own sample count. A steady
      // 16-bit difference of 257 comes out as 1.0.
      tile_max = std::max(tile_max, static_cast<double>(sums[t]) * kWideTo8 / (static_cast<double>(tw) * rows * 4));
      strip_sum += sums[t];
    }
    all.add(tile_max, static_cast<double>(strip_sum) * kWideTo8 / (static_cast<double>(a.width) * 4 * rows), a.width, rows);
  }
  return all.result();
}

}  // namespace

TileDiff tile_diff(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint32_t width,
                   std::uint32_t height, unsigned channels) {
  const std::uint32_t tiles_x = (width + kTile - 1) / kTile;
  const std::size_t row = std::size_t{width} * channels;
  std::vector<std::uint64_t> sums(tiles_x);
  std::uint64_t total = 0;
  double tile_max = 0;
  for (std::uint32_t y0 = 0; y0 < height; y0 += kTile) {
    const std::uint32_t th = std::min(kTile, height - y0);
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t y = y0; y < y0 + th; ++y) {
      const std::uint8_t* ra = a.data() + y * row;
      const std::uint8_t* rb = b.data() + y * row;
      for (std::uint32_t t = 0; t < tiles_x; ++t) {
        const std::size_t x0 = std::size_t{t} * kTile * channels;
        // The last tile takes only what is left of the row: 20 RGB pixels are 60 bytes, so the
        // second tile starts at 48 and covers 12.
        sums[t] += abs_diff_sum(ra + x0, rb + x0, std::min<std::size_t>(kTile * channels, row - x0));
      }
    }
    for (std::uint32_t t = 0; t < tiles_x; ++t) {
      const std::uint32_t tw = std::min(kTile, width - t * kTile);
      tile_max = std::max(tile_max, static_cast<double>(sums[t]) / (static_cast<double>(tw) * th * channels));
      total += sums[t];
    }
  }
  const double count = static_cast<double>(width) * height * channels;
  return {tile_max, static_cast<double>(total) / (count == 0 ? 1.0 : count)};
}

std::optional<TileDiff> compare_tiles(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return std::nullopt;
  // tile_diff steps from row to row by width x channels, so this route relies on rows stored
  // without gaps.
  if (a.color == b.color && is_8bit(a.color)) return tile_diff(a.data, b.data, a.width, a.height, decode::channels(a.color));
  if (is_8bit(a.color) && is_8bit(b.color)) return compare_8bit_strips(a, b);
  return compare_wide_strips(a, b);
}

}  // namespace lu::verdict
