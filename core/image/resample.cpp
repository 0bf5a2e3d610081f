/*
 * Scales images and turns them to grey. area_average() weights source pixels by their exact
 * overlap with the target pixel and keeps the colour type; lanczos3_gray8() filters grey images
 * with a wider kernel, first across, then down. Both build their weight tables per axis before
 * touching pixels. to_gray8() gives the gray8 image that lanczos3_gray8() reads, and fit_inside()
 * only works out a target size.
 */
#include "core/image/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <vector>

#include "core/image/decode_formats.hpp"

namespace lu::resample {

using decode::ColorType;
using decode::Image;

namespace {

// Target pixel i covers [i x src, (i + 1) x src) and source pixel j covers
// [j x dst, (j + 1) x dst) in units of 1 / dst source pixels, so the overlaps are exact
// integers that add up to src for every target pixel.
struct Taps {
  std::vector<std::uint32_t> first;       // first source index per target index
  // Has one entry more than there are targets, so the weights of i run from offset[i] to offset[i
  // + 1].
  std::vector<std::uint32_t> offset;      // start of its weights in `weight`
  std::vector<std::uint64_t> weight;      // overlap, in units of 1 / dst
};

// From 5 to 2, target 0 covers [0, 5) and takes pixels 0, 1, 2 with weights 2, 2, 1; target 1
// covers [5, 10) and takes 2, 3, 4 with 1, 2, 2. Pixel 2 is split between them.
Taps area_taps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  t.first.reserve(dst);
  t.offset.reserve(dst + 1);
  for (std::uint64_t i = 0; i < dst; ++i) {
    const std::uint64_t lo = i * src, hi = (i + 1) * src;
    t.first.push_back(static_cast<std::uint32_t>(lo / dst));
    t.offset.push_back(static_cast<std::uint32_t>(t.weight.size()));
    for (std::uint64_t j = lo / dst; j * dst < hi; ++j)
      t.weight.push_back(std::min(hi, (j + 1) * dst) - std::max(lo, j * dst));
  }
  t.offset.push_back(static_cast<std::uint32_t>(t.weight.size()));
  return t;
}

template <class T>
T sample(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Averages one axis at a time: a source row is first reduced to the target width, then the reduced
// rows are added up with their vertical weights. Integer samples are summed as integers, so
// nothing is rounded before finish(). It keeps a reference to the source image, which must outlive
// it.
template <class T>
class AreaAverager {
 public:
  using Acc = std::conditional_t<std::is_floating_point_v<T>, double, std::uint64_t>;

  AreaAverager(const Image& src, std::uint32_t w, std::uint32_t h)
      : src_(src), w_(w), h_(h), ch_(decode::channels(src.color)),
        xt_(area_taps(src.width, w)), yt_(area_taps(src.height, h)) {}

  Image run() {
    Image out = decode::detail::blank_image(w_, h_, src_.color);
    // The weights add up to the source width across and the source height down, so this product is
    // the total weight behind every target pixel.
    const Acc denom = static_cast<Acc>(std::uint64_t{src_.width} * src_.height);
    std::vector<Acc> acc(std::size_t{w_} * ch_);
    for (std::uint32_t y = 0; y < h_; ++y) {
      std::fill(acc.begin(), acc.end(), Acc{});
      for (std::uint32_t k = yt_.offset[y]; k < yt_.offset[y + 1]; ++k) {
        const std::vector<Acc>& row = reduced_row(yt_.first[y] + (k - yt_.offset[y]));
        const Acc wy = static_cast<Acc>(yt_.weight[k]);
        for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += row[i] * wy;
      }
      std::uint8_t* o = out.data.data() + std::size_t{y} * out.row_bytes();
      for (std::size_t i = 0; i < acc.size(); ++i) store<T>(o + i * sizeof(T), finish(acc[i], denom));
    }
    return out;
  }

 private:
  static T finish(Acc sum, Acc denom) {
    if constexpr (std::is_floating_point_v<T>) return static_cast<T>(sum / denom);
    else return static_cast<T>((sum + denom / 2) / denom);  // half up; never above the max
  }

  // Source row j reduced horizontally. Rows are asked for in increasing order and the
  // last row of one target row can be the first of the next, so one row is kept.
  const std::vector<Acc>& reduced_row(std::uint32_t j) {
    // Going from 5 rows to 2, row 2 is the last of target 0 and the first of target 1; the second
    // request is answered here.
    if (cached_ == j) return row_;
    std::fill(row_.begin(), row_.end(), Acc{});
    const std::uint8_t* s = src_.data.data() + std::size_t{j} * src_.row_bytes();
    for (std::uint32_t x = 0; x < w_; ++x) {
      for (std::uint32_t k = xt_.offset[x]; k < xt_.offset[x + 1]; ++k) {
        const std::size_t sx = xt_.first[x] + (k - xt_.offset[x]);
        const Acc wx = static_cast<Acc>(xt_.weight[k]);
        for (unsigned c = 0; c < ch_; ++c)
          row_[std::size_t{x} * ch_ + c] += static_cast<Acc>(sample<T>(s + (sx * ch_ + c) * sizeof(T))) * wx;
      }
    }
    cached_ = j;
    return row_;
  }

  const Image& src_;
  std::uint32_t w_, h_;
  unsigned ch_;
  Taps xt_, yt_;
  // Declared after w_ and ch_, whose values it uses: members are initialised in this order.
  std::vector<Acc> row_ = std::vector<Acc>(std::size_t{w_} * ch_);
  std::int64_t cached_ = -1;
};

// Clamps before casting, since negative Lanczos weights can push a sum below 0 or above 255.
std::uint8_t round_gray(double v) {
  if (!(v > 0)) return 0;  // also NaN
  return v >= 254.5 ? 255 : static_cast<std::uint8_t>(std::floor(v + 0.5));
}

// Luma of one pixel on the 0..255 scale.
template <class T>
double luma(const std::uint8_t* p, unsigned ch, double scale) {
  if (ch <= 2) return sample<T>(p) * scale;
  return (0.2126 * sample<T>(p) + 0.7152 * sample<T>(p + sizeof(T)) + 0.0722 * sample<T>(p + 2 * sizeof(T))) * scale;
}

template <class T>
Image gray_of(const Image& src, double scale) {
  Image out = decode::detail::blank_image(src.width, src.height, ColorType::gray8);
  const unsigned ch = decode::channels(src.color), bpp = decode::bytes_per_pixel(src.color);
  const std::size_t n = std::size_t{src.width} * src.height;
  for (std::size_t i = 0; i < n; ++i) out.data[i] = round_gray(luma<T>(src.data.data() + i * bpp, ch, scale));
  return out;
}

double lanczos3(double t) {
  t = std::fabs(t);
  if (t >= 3.0) return 0.0;
  // The formula below would be 0 / 0 at the centre.
  if (t < 1e-12) return 1.0;
  const double pt = std::numbers::pi * t;
  return 3.0 * std::sin(pt) * std::sin(pt / 3.0) / (pt * pt);
}

// Normalised Lanczos-3 weights for each target index: source range and weights.
struct LanczosTaps {
  std::vector<std::uint32_t> first, count;
  std::vector<std::vector<double>> weight;
};

LanczosTaps lanczos_taps(std::uint32_t src, std::uint32_t dst) {
  LanczosTaps t;
  // Shrinking widens the kernel with the ratio; enlarging keeps it at three source pixels either
  // side. From 8 to 4, scale is 2 and support 6, so target 0 has its centre at 1 and takes pixels
  // 0 to 6.
  const double scale = double(src) / dst, stretch = std::max(scale, 1.0), support = 3.0 * stretch;
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
    const auto hi = static_cast<std::int64_t>(std::min<double>(src, std::ceil(center + support)));
    std::vector<double> w;
    double sum = 0;
    for (std::int64_t j = lo; j < hi; ++j) {
      w.push_back(lanczos3((j + 0.5 - center) / stretch));
      sum += w.back();
    }
    // At the edges part of the kernel is cut off; dividing by the sum keeps a flat area at its
    // value.
    if (sum != 0)
      for (double& v : w) v /= sum;
    t.first.push_back(static_cast<std::uint32_t>(lo));
    t.count.push_back(static_cast<std::uint32_t>(w.size()));
    t.weight.push_back(std::move(w));
  }
  return t;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_inside(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t box) {
  // The smaller ratio wins: 4000 x 3000 in a box of 256 gives 0.064 and so 256 x 192. The factor
  // may exceed 1, so small images grow.
  const double factor = std::min(double(box) / width, double(box) / height);
  auto side = [&](std::uint32_t s) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(s * factor)));
  };
  return {side(width), side(height)};
}

Image area_average(const Image& src, std::uint32_t width, std::uint32_t height) {
  // Without source pixels the total weight to divide by would be 0.
  if (src.width == 0 || src.height == 0) return decode::detail::blank_image(width, height, src.color);
  switch (src.color) {
    case ColorType::gray8:
    case ColorType::graya8:
    case ColorType::rgb8:
    case ColorType::rgba8: return AreaAverager<std::uint8_t>(src, width, height).run();
    case ColorType::rgb32f:
    case ColorType::rgba32f: return AreaAverager<float>(src, width, height).run();
    // Takes every type not named above as 16-bit samples; a new type of another sample size needs
    // its own case.
    default: return AreaAverager<std::uint16_t>(src, width, height).run();
  }
}

Image to_gray8(const Image& src) {
  switch (src.color) {
    case ColorType::gray8:
    case ColorType::graya8:
    case ColorType::rgb8:
    case ColorType::rgba8: return gray_of<std::uint8_t>(src, 1.0);
    case ColorType::rgb32f:
    case ColorType::rgba32f: return gray_of<float>(src, 255.0);
    // Dividing by 257 maps the 16-bit maximum onto the 8-bit one: 65535 / 257 = 255.
    default: return gray_of<std::uint16_t>(src, 1.0 / 257.0);
  }
}

Image lanczos3_gray8(const Image& src, std::uint32_t width, std::uint32_t height) {
  Image out = decode::detail::blank_image(width, height, ColorType::gray8);
  if (src.width == 0 || src.height == 0) return out;
  const LanczosTaps xt = lanczos_taps(src.width, width), yt = lanczos_taps(src.height, height);
  // Holds unrounded doubles, overshoot included, so that rounding and clamping happen once, after
  // the second pass.
  std::vector<double> mid(std::size_t{width} * src.height);
  for (std::uint32_t y = 0; y < src.height; ++y) {
    // Rows are read as one byte per pixel, so src must be gray8.
    const std::uint8_t* s = src.data.data() + std::size_t{y} * src.width;
    for (std::uint32_t x = 0; x < width; ++x) {
      double v = 0;
      for (std::uint32_t k = 0; k < xt.count[x]; ++k) v += xt.weight[x][k] * s[xt.first[x] + k];
      mid[std::size_t{y} * width + x] = v;
    }
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      double v = 0;
      for (std::uint32_t k = 0; k < yt.count[y]; ++k) v += yt.weight[y][k] * mid[std::size_t(yt.first[y] + k) * width + x];
      out.data[std::size_t{y} * width + x] = round_gray(v);
    }
  }
  return out;
}

}  // namespace lu::resample
