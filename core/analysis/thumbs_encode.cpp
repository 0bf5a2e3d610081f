// The thumbnail's pixels and its JPEG: decoded from the content (JPEG at the smallest
// DCT scale that still covers the target, which is what keeps large photos cheap),
// shrunk by area averaging to the exact target size, turned upright, encoded with
// libjpeg-turbo at quality 82.
#include <cstdio>
#include <cstdlib>


#include "core/analysis/thumbs.hpp"
#include "core/image/decode.hpp"
#include "core/image/decode_heif.hpp"
#include "core/image/encode_jpeg.hpp"
#include "core/image/resample.hpp"

namespace lu::thumbs {

namespace {

using decode::ColorType;
using decode::Image;

constexpr std::uint64_t kDecodeLimit = 512ull << 20;
constexpr int kQuality = 82;

bool turns(std::optional<std::uint32_t> o) { return o && *o >= 2 && *o <= 8; }
bool swaps_sides(std::uint32_t o) { return o >= 5 && o <= 8; }

// A decoded picture not yet turned, and the turn it needs.
struct Pending {
  Image image;
  std::uint32_t full_width = 0, full_height = 0;  // before any DCT scaling
  std::uint32_t orientation = 1;
};

// The largest JPEG reduction (8/8, 4/8, 2/8 or 1/8) whose output still covers the target.
unsigned jpeg_scale(std::uint32_t w, std::uint32_t h, std::uint32_t size) {
  const auto [tw, th] = std::max(w, h) > size ? resample::fit_inside(w, h, size) : std::pair{w, h};
  unsigned best = 8;
  for (unsigned m : {4u, 2u, 1u})
    if (decode::scaled_side(w, m) >= tw && decode::scaled_side(h, m) >= th) best = m;
  return best;
}

Result<Pending> decode_source(std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> recorded,
                              std::uint32_t size) {
  if (decode::is_heif(bytes)) {
    // The container's own turn is applied by the decoder; the recorded one would repeat it.
    auto img = decode::decode_heif(bytes, kDecodeLimit);
    if (!img) return fail(std::move(img.error()));
    const std::uint32_t w = img->width, h = img->height;
    return Pending{std::move(*img), w, h, 1};
  }
  auto format = decode::guess_format(bytes);
  if (!format) return fail(Error::invalid_data("not an image this program can decode"));
  auto header = decode::read_header(bytes, kDecodeLimit, *format);
  if (!header) return fail(std::move(header.error()));
  decode::Options options{kDecodeLimit, 8, true};
  if (*format == decode::Format::jpeg) options.jpeg_scale_eighths = jpeg_scale(header->width, header->height, size);
  auto decoded = decode::decode(bytes, options, *format);
  if (!decoded) return fail(std::move(decoded.error()));
  const std::uint32_t turn = turns(decoded->orientation) ? *decoded->orientation : turns(recorded) ? *recorded : 1;
  return Pending{std::move(decoded->image), header->width, header->height, turn};
}

// Shrinks to the size the full picture would get once turned, then turns: area
// averaging treats both axes alike, so the order gives the same pixels and the turn
// works on the small picture.
Image shrink_and_turn(Pending p, std::uint32_t size) {
  const bool swap = swaps_sides(p.orientation);
  const std::uint32_t ow = swap ? p.full_height : p.full_width, oh = swap ? p.full_width : p.full_height;
  Image img = std::move(p.image);
  if (std::max(ow, oh) > size) {
    auto [tw, th] = resample::fit_inside(ow, oh, size);
    if (swap) std::swap(tw, th);
    if (tw != img.width || th != img.height) img = resample::area_average(img, tw, th);
  }
  return decode::apply_orientation(encode::to_rgb8(img), p.orientation);
}

Result<Bytes> encode_rgb(const Image& rgb) {
  auto out = encode::jpeg(rgb, kQuality);
  if (!out) return fail(Error::other("could not encode JPEG: " + out.error().text));
  return std::move(*out);
}

}  // namespace

Result<Bytes> encode_jpeg(std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> orientation,
                          std::uint32_t size) {
  auto pending = decode_source(bytes, orientation, size);
  if (!pending) return fail(std::move(pending.error()));
  if (pending->image.width == 0 || pending->image.height == 0)
    return fail(Error::invalid_data("image has no pixels"));
  return encode_rgb(shrink_and_turn(std::move(*pending), std::max<std::uint32_t>(size, 1)));
}

}  // namespace lu::thumbs
