// How far apart two decoded images are, pixel for pixel, on the 8-bit scale 0 to 255
// whatever their depth: the mean absolute difference per sample over the whole image,
// and the largest such mean within any 16 x 16 tile (a local edit raises the second far
// more than the first). Neither scales, turns nor aligns the images. Two 8-bit images of
// one layout are compared in place; every other pair is converted 16 rows at a time, so
// the extra memory stays at two strips.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/image/decode.hpp"

namespace lu::verdict {

struct TileDiff {
  double tile_max = 0;   // the largest tile mean
  double mean_diff = 0;  // the mean over every sample

  bool operator==(const TileDiff&) const = default;
};

// Tile means of two buffers of 8-bit samples (rows top to bottom, channels
// interleaved, width x height x channels bytes each). Tiles are anchored at the top
// left, the last column and row narrower when a side is not a multiple of 16.
TileDiff tile_diff(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint32_t width,
                   std::uint32_t height, unsigned channels);

// Nothing when the widths or the heights differ. Symmetric in a and b.
std::optional<TileDiff> compare_tiles(const decode::Image& a, const decode::Image& b);

}  // namespace lu::verdict
