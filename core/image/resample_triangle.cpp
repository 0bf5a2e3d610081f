// The triangle filter used to bring a larger picture down to a smaller copy's size
// before the two are compared tile by tile.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "core/image/resample.hpp"

namespace lu::resample {

namespace {

// The weights of one target position along one axis: the first source index and the
// normalised weights from there.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> taps_for(std::uint32_t src, std::uint32_t dst) {
  const double ratio = double(src) / double(dst);
  const double scale = std::max(ratio, 1.0);
  std::vector<Taps> out(dst);
  for (std::uint32_t x = 0; x < dst; ++x) {
    const double center = (x + 0.5) * ratio;
    auto lo = static_cast<std::int64_t>(std::floor(center - scale));
    auto hi = static_cast<std::int64_t>(std::ceil(center + scale));
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, src);
    Taps& t = out[x];
    t.first = static_cast<std::uint32_t>(lo);
    double sum = 0;
    for (std::int64_t i = lo; i < hi; ++i) {
      double w = std::max(0.0, 1.0 - std::abs((i + 0.5 - center) / scale));
      t.weights.push_back(float(w));
      sum += w;
    }
    if (sum <= 0) {  // a target pixel between source centres: take the nearest
      std::uint32_t near = std::min<std::uint32_t>(static_cast<std::uint32_t>(center), src - 1);
      t.first = near;
      t.weights.assign(1, 1.0f);
      continue;
    }
    for (float& w : t.weights) w = float(w / sum);
  }
  return out;
}

enum class Kind { u8, u16, f32 };

Kind kind_of(decode::ColorType c) {
  using C = decode::ColorType;
  if (c == C::rgb32f || c == C::rgba32f) return Kind::f32;
  if (c == C::gray16 || c == C::graya16 || c == C::rgb16 || c == C::rgba16) return Kind::u16;
  return Kind::u8;
}

// The samples of source row y as floats.
void row_samples(const decode::Image& img, Kind kind, std::uint32_t y, std::vector<float>& out) {
  const std::size_t n = std::size_t(img.width) * decode::channels(img.color);
  out.resize(n);
  const std::uint8_t* d = img.data.data() + std::size_t(y) * img.row_bytes();
  for (std::size_t i = 0; i < n; ++i) {
    if (kind == Kind::u8) {
      out[i] = d[i];
    } else if (kind == Kind::u16) {
      std::uint16_t v;
      std::memcpy(&v, d + 2 * i, 2);
      out[i] = v;
    } else {
      std::memcpy(&out[i], d + 4 * i, 4);
    }
  }
}

void store(decode::Image& img, Kind kind, std::size_t i, float v) {
  if (kind == Kind::f32) {
    std::memcpy(img.data.data() + 4 * i, &v, 4);
    return;
  }
  const float top = kind == Kind::u8 ? 255.0f : 65535.0f;
  float r = std::floor(std::clamp(v, 0.0f, top) + 0.5f);
  if (kind == Kind::u8) {
    img.data[i] = static_cast<std::uint8_t>(std::min(r, top));
  } else {
    auto s = static_cast<std::uint16_t>(std::min(r, top));
    std::memcpy(img.data.data() + 2 * i, &s, 2);
  }
}

// Source row y filtered horizontally to the target width.
void horizontal(const std::vector<float>& row, const std::vector<Taps>& hx, unsigned ch, std::vector<float>& out) {
  out.assign(hx.size() * ch, 0.0f);
  for (std::size_t x = 0; x < hx.size(); ++x) {
    const Taps& t = hx[x];
    for (unsigned c = 0; c < ch; ++c) {
      float acc = 0;
      for (std::size_t k = 0; k < t.weights.size(); ++k) acc += t.weights[k] * row[(t.first + k) * ch + c];
      out[x * ch + c] = acc;
    }
  }
}

}  // namespace

// Works down the target rows keeping only the horizontally filtered source rows the
// current target row needs (the taps only move forward), so the extra memory is a few
// rows, never a copy of the picture.
decode::Image triangle(const decode::Image& src, std::uint32_t width, std::uint32_t height) {
  const unsigned ch = decode::channels(src.color);
  const Kind kind = kind_of(src.color);
  const auto hx = taps_for(src.width, width);
  const auto vy = taps_for(src.height, height);

  decode::Image dst;
  dst.width = width;
  dst.height = height;
  dst.color = src.color;
  dst.data.resize(std::size_t(width) * height * decode::bytes_per_pixel(src.color));
  const std::size_t row_len = std::size_t(width) * ch;
  std::deque<std::pair<std::uint32_t, std::vector<float>>> rows;  // (source row, filtered)
  std::vector<float> raw, acc(row_len);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& t = vy[y];
    if (!rows.empty() && rows.front().first > t.first) rows.clear();
    while (!rows.empty() && rows.front().first < t.first) rows.pop_front();
    const std::uint32_t end = t.first + static_cast<std::uint32_t>(t.weights.size());
    for (std::uint32_t next = rows.empty() ? t.first : rows.back().first + 1; next < end; ++next) {
      row_samples(src, kind, next, raw);
      rows.emplace_back(next, std::vector<float>());
      horizontal(raw, hx, ch, rows.back().second);
    }
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const std::vector<float>& row = rows[t.first + k - rows.front().first].second;
      const float w = t.weights[k];
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += w * row[i];
    }
    for (std::size_t i = 0; i < row_len; ++i) store(dst, kind, std::size_t(y) * row_len + i, acc[i]);
  }
  return dst;
}

}  // namespace lu::resample
