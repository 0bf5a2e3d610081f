/*
 * Turns the bytes of an image into upright pixels while keeping memory use within a known bound.
 * The header alone yields an estimate, which is either refused or reserved from the budget, and
 * only then are the pixels decoded and turned. The share has to be taken before decoding starts,
 * because it stands for memory the decode is about to use.
 */
#include "core/image/verdict.hpp"

#include <limits>

#include "core/image/read_jpeg_markers.hpp"

namespace lu::verdict {

namespace {

// The decoder guesses the format under this limit, before the estimate is known.
constexpr std::uint64_t kHeaderLimit = 512ull << 20;

// The room left above b is computed first, so the test itself cannot wrap; a sum past the maximum
// becomes the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void set_tail(std::span<const std::uint8_t> bytes, Upright& out) {
  out.trailing.clear();
  out.complete = true;
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return;
  const read::JpegEnd end = read::jpeg_end(bytes);
  out.complete = end.found;
  // The offset is that of the two-byte end marker, so with an offset of 100 the tail starts at
  // byte 102.
  if (end.found) out.trailing.assign(bytes.begin() + static_cast<std::ptrdiff_t>(end.offset + 2), bytes.end());
}

}  // namespace

// For 00 00 41 00 42 00 the scans stop at 2 and 5, which leaves 41 00 42; all zeros leave an empty
// view. The result points into the caller's bytes.
std::span<const std::uint8_t> trim_zero_padding(std::span<const std::uint8_t> tail) {
  std::size_t first = 0, end = tail.size();
  while (first < end && tail[first] == 0) ++first;
  while (end > first && tail[end - 1] == 0) --end;
  return tail.subspan(first, end - first);
}

std::uint64_t memory_estimate(std::uint32_t width, std::uint32_t height, decode::ColorType color) {
  const std::uint64_t pixels = decode::output_bytes({decode::Format::png, width, height, color, false});
  return saturating_add(saturating_add(pixels, pixels), 1u << 20);
}

Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes, const budget::Budget& budget,
                                  std::uint64_t decode_limit) {
  auto header = decode::read_header(bytes, kHeaderLimit);
  if (!header) return fail(Error::invalid_data(std::string(kCouldNotDecode)));
  DecodedImage out;
  out.estimate = memory_estimate(header->width, header->height, header->color);
  if (out.estimate > decode_limit) return fail(Error::invalid_input(std::string(kTooLarge)));
  out.share = budget.take_unordered(out.estimate);
  auto upright = decode_upright(bytes, *header, out.estimate);
  if (!upright) return fail(Error::invalid_data(std::string(kCouldNotDecode)));  // share goes back here
  out.pixels = std::move(upright->pixels);
  out.icc = std::move(upright->icc);
  out.trailing = std::move(upright->trailing);
  out.complete = upright->complete;
  return out;
}

Result<Upright> decode_upright(std::span<const std::uint8_t> bytes, const decode::Header& header,
                               std::uint64_t estimate) {
  decode::Options options{saturating_add(estimate, bytes.size()), 8, true};
  auto decoded = decode::decode(bytes, options, header.format);
  if (!decoded) return fail(std::move(decoded.error()));
  Upright out;
  // A missing orientation counts as 1, the EXIF value for a picture that is already upright.
  out.pixels = decode::apply_orientation(std::move(decoded->image), decoded->orientation.value_or(1));
  out.icc = std::move(decoded->icc);
  set_tail(bytes, out);
  return out;
}

}  // namespace lu::verdict
