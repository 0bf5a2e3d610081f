/*
 * Turns image bytes into a loaded picture, with the header's size and colour giving a memory
 * estimate that must pass before pixels are decoded. decode_with_grant runs open_image itself, so
 * it needs no earlier call, and failures come back as values.
 */
#include "core/analysis/verdict_image.hpp"

#include <utility>

namespace lu::verdict {

namespace {

// The decoder guesses the format under this limit, before the estimate is known.
constexpr std::uint64_t kHeaderLimit = 512ull << 20;

}  // namespace

std::expected<OpenedImage, analysis::ImageFailure> open_image(std::span<const std::uint8_t> bytes, std::uint64_t half) {
  auto header = decode::read_header(bytes, kHeaderLimit);
  if (!header) return std::unexpected(analysis::kFailCouldNotDecode);
  OpenedImage out{*header, memory_estimate(header->width, header->height, header->color)};
  // An estimate equal to `half` is still accepted.
  if (out.estimate > half) return std::unexpected(analysis::kFailTooLarge);
  return out;
}

analysis::LoadedImage decode_with_grant(std::span<const std::uint8_t> bytes, std::uint64_t half,
                                       budget::Grant grant) {
  auto opened = open_image(bytes, half);
  if (!opened) return analysis::LoadedImage::failed(opened.error());  // the grant goes back here
  auto upright = decode_upright(bytes, opened->header, opened->estimate);
  if (!upright) return analysis::LoadedImage::failed(analysis::kFailCouldNotDecode);
  analysis::LoadedImage out;
  out.pixels = std::move(upright->pixels);
  out.icc = std::move(upright->icc);
  out.trailing = std::move(upright->trailing);
  out.complete = upright->complete;
  out.estimate = opened->estimate;
  // The grant moves into the result only after decoding succeeded; until then it belongs to this
  // call and ends with it on an early return.
  out.grant = std::move(grant);
  return out;
}

}  // namespace lu::verdict
