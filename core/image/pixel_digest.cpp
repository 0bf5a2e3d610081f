/*
 * Builds a compact binary record from a decoded photo, so that photos can be compared by digest.
 * compute() decodes and hands the image to build_record(), which writes the fixed fields first and
 * then one digest per band of rows. Each digest comes from a fresh Hasher whose tag is hashed
 * first, which keeps equal bytes in different roles apart. The order of the writes is the layout,
 * so moving one changes the stored format.
 */
#include "core/image/pixel_digest.hpp"

#include <algorithm>
#include <bit>
#include <string_view>

#include "blake3.h"

namespace lu::pixel_digest {

// Samples are hashed as they lie in memory and must read as little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::size_t kDigestBytes = 16;
constexpr std::size_t kNonZeroTail = 16;  // more than this many non-zero bytes sets bit 2

void put_le(Bytes& out, std::uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

class Hasher {
 public:
  explicit Hasher(std::string_view tag) {
    blake3_hasher_init(&h_);
    add(tag.data(), tag.size());
  }
  Hasher& add(const void* data, std::size_t n) {
    blake3_hasher_update(&h_, data, n);
    return *this;
  }
  void finish_into(Bytes& out) {
    std::uint8_t d[kDigestBytes];
    // BLAKE3 output can be cut to any length; these are the first 16 bytes of the usual 32.
    blake3_hasher_finalize(&h_, d, sizeof d);
    out.insert(out.end(), d, d + sizeof d);
  }

 private:
  blake3_hasher h_;
};

std::uint8_t flags_of(const verdict::DecodedImage& image) {
  std::uint8_t flags = kTailTrimmed;
  if (image.complete) flags |= 1;
  if (image.icc) flags |= 2;
  const auto zeros = std::count(image.trailing.begin(), image.trailing.end(), std::uint8_t{0});
  // Counts the non-zero bytes: 16 leave the bit clear, 17 set it.
  if (image.trailing.size() - static_cast<std::size_t>(zeros) > kNonZeroTail) flags |= 4;
  return flags;
}

}  // namespace

Bytes build_record(const verdict::DecodedImage& image) {
  const decode::Image& px = image.pixels;
  // Rounds up: 600 rows give (600 + 255) / 256 = 3 bands, and 0 rows give none.
  const std::uint32_t bands = (px.height + kBandRows - 1) / kBandRows;
  const auto code = static_cast<std::uint8_t>(px.color);
  Bytes out;
  out.reserve(kFixedBytes + kDigestBytes * bands);
  out.push_back(kVersion);
  out.push_back(flags_of(image));
  out.push_back(code);
  put_le(out, px.width, 4);
  put_le(out, px.height, 4);
  put_le(out, image.estimate, 8);
  // Zeros stand in for a missing profile, so that the later fields keep their offsets.
  if (image.icc) Hasher("lu-icc").add(image.icc->data(), image.icc->size()).finish_into(out);
  else out.insert(out.end(), kDigestBytes, 0);
  const auto tail = verdict::trim_zero_padding(image.trailing);
  Hasher("lu-tail").add(tail.data(), tail.size()).finish_into(out);
  // Hashed into every band, so equal rows in images of another size or colour type do not match.
  Bytes header;
  header.push_back(kVersion);
  header.push_back(code);
  put_le(header, px.width, 4);
  put_le(header, px.height, 4);
  const std::string& identity = decode::decoder_identity();
  for (std::uint32_t i = 0; i < bands; ++i) {
    const std::size_t first = std::size_t{i} * kBandRows;
    // The last band may be short: of 600 rows, band 2 starts at 512 and has 88.
    const std::size_t rows = std::min<std::size_t>(kBandRows, px.height - first);
    std::uint8_t number[4];
    for (int k = 0; k < 4; ++k) number[k] = static_cast<std::uint8_t>(i >> (8 * k));
    Hasher("lu-tiles")
        .add(identity.data(), identity.size())
        .add(header.data(), header.size())
        .add(number, sizeof number)
        .add(px.data.data() + first * px.row_bytes(), rows * px.row_bytes())
        .finish_into(out);
  }
  return out;
}

std::optional<Bytes> compute(std::span<const std::uint8_t> bytes, const budget::Budget& budget,
                             std::uint64_t decode_limit) {
  auto image = verdict::decode_image(bytes, budget, decode_limit);
  if (!image) return std::nullopt;
  return build_record(*image);  // the image and its share go when `image` does
}

}  // namespace lu::pixel_digest
