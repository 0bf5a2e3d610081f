/*
 * Turns the bytes of a picture into a small square JPEG in one pass through collage_jpeg. The
 * header is read before the pixels because the JPEG reduction, chosen from the picture's size,
 * must be known when decoding starts. The decoded picture is then cropped, shrunk, converted to
 * RGB, turned upright and encoded, so each later step handles fewer pixels than the full photo.
 */
#include "core/cards/sharecard_collage.hpp"

#include <algorithm>
#include <cstring>

#include "core/image/decode.hpp"
#include "core/image/encode_jpeg.hpp"
#include "core/image/resample.hpp"

namespace lu::sharecard {
namespace {

// A 1600-pixel thumbnail takes 8 MiB decoded; this leaves room for a larger photo.
constexpr std::uint64_t kDecodeLimit = 256ull << 20;
constexpr int kQuality = 90;

// The largest JPEG reduction (1/8, 2/8, 4/8 or none) that keeps the short side at least
// kCollageSide, so the square is still shrunk, never enlarged, by the area average.
unsigned jpeg_scale(std::uint32_t w, std::uint32_t h) {
  // Tried from the smallest up, so the first that fits wins. For 1600 by 1200, 2/8 gives a short
  // side of 300, under 380, and 4/8 gives 600, so 4 is returned.
  for (unsigned m : {1u, 2u, 4u}) {
    if (std::min(decode::scaled_side(w, m), decode::scaled_side(h, m)) >= kCollageSide) return m;
  }
  return 8;
}

decode::Image middle_square(const decode::Image& img) {
  const std::uint32_t side = std::min(img.width, img.height);
  // An 800 by 600 picture gives side 600, x0 100 and y0 0. An odd difference rounds down, leaving
  // the extra pixel on the right or bottom.
  const std::uint32_t x0 = (img.width - side) / 2, y0 = (img.height - side) / 2;
  const std::size_t bpp = decode::bytes_per_pixel(img.color);
  decode::Image out;
  out.width = out.height = side;
  out.color = img.color;
  out.data.resize(std::size_t{side} * side * bpp);
  for (std::uint32_t y = 0; y < side; ++y)
    std::memcpy(out.data.data() + std::size_t{y} * side * bpp,
                img.data.data() + (std::size_t{y0} + y) * img.row_bytes() + std::size_t{x0} * bpp, side * bpp);
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> collage_jpeg(std::span<const std::uint8_t> image) {
  auto format = decode::guess_format(image);
  if (!format || (*format != decode::Format::jpeg && *format != decode::Format::png))
    return fail(Error::invalid_data("not a JPEG or PNG picture"));
  auto header = decode::read_header(image, kDecodeLimit, *format);
  if (!header) return fail(std::move(header.error()));
  decode::Options options{kDecodeLimit, 8, true};
  if (*format == decode::Format::jpeg) options.jpeg_scale_eighths = jpeg_scale(header->width, header->height);
  auto decoded = decode::decode(image, options, *format);
  if (!decoded) return fail(std::move(decoded.error()));
  if (decoded->image.width == 0 || decoded->image.height == 0) return fail(Error::invalid_data("image has no pixels"));
  decode::Image square = middle_square(decoded->image);
  if (square.width > kCollageSide) square = resample::area_average(square, kCollageSide, kCollageSide);
  square = encode::to_rgb8(square);
  // Turning after the crop is enough, since a quarter turn or a flip keeps a square's size.
  if (decoded->orientation) square = decode::apply_orientation(std::move(square), *decoded->orientation);
  auto jpeg = encode::jpeg(square, kQuality);
  if (!jpeg) return fail(Error::other("could not encode JPEG: " + jpeg.error().text));
  return std::move(*jpeg);
}

}  // namespace lu::sharecard
