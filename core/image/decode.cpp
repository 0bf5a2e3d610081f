/*
 * Recognises an image's container from its leading bytes, hands the bytes to that format's reader
 * and turns finished pictures by their EXIF orientation. The entry points without a format guess
 * one and then call the overload that takes it, so dispatch and the handling of failed allocations
 * sit in one place. Size arithmetic saturates, which lets a format decoder compare its need with
 * the caller's limit before it asks for a zeroed picture. Nothing is kept between calls except the
 * identity text, built on first use.
 */
#include "core/image/decode.hpp"

#include <cstring>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "core/image/decode_formats.hpp"

namespace lu::decode {

namespace {

// The length test comes before the compare, so a short file simply does not match.
bool starts_with(std::span<const std::uint8_t> b, std::string_view magic, std::size_t at = 0) {
  if (b.size() < at + magic.size()) return false;
  return std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// Copies pixels so that dst(x, y) = src(map(x, y)), with pixel size fixed at compile time
// where it is one of the common ones.
template <unsigned Bpp, class Map>
void remap(const Image& src, Image& dst, Map map) {
  // The loops run over the destination, so each of its pixels is written exactly once. The map
  // must return a position inside the source, since nothing is checked here, and the two buffers
  // must not overlap.
  const std::uint8_t* s = src.data.data();
  std::uint8_t* d = dst.data.data();
  const std::size_t srow = src.row_bytes();
  for (std::uint32_t y = 0; y < dst.height; ++y) {
    std::uint8_t* out = d + std::size_t{y} * dst.row_bytes();
    for (std::uint32_t x = 0; x < dst.width; ++x) {
      auto [sx, sy] = map(x, y);
      std::memcpy(out + std::size_t{x} * Bpp, s + std::size_t{sy} * srow + std::size_t{sx} * Bpp, Bpp);
    }
  }
}

// Turns the run-time pixel size into a template argument, so that each copy has a constant length.
// The default takes the one remaining size, 16 bytes for rgba32f.
template <class Map>
void remap_any(const Image& src, Image& dst, Map map) {
  switch (bytes_per_pixel(src.color)) {
    case 1: return remap<1>(src, dst, map);
    case 2: return remap<2>(src, dst, map);
    case 3: return remap<3>(src, dst, map);
    case 4: return remap<4>(src, dst, map);
    case 6: return remap<6>(src, dst, map);
    case 8: return remap<8>(src, dst, map);
    case 12: return remap<12>(src, dst, map);
    default: return remap<16>(src, dst, map);
  }
}

// The switch has no default. A value outside the enumerators falls through to the error at the
// end.
Result<Header> header_of(Format f, std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  switch (f) {
    case Format::jpeg: return detail::jpeg_header(bytes, limit);
    case Format::png: return detail::png_header(bytes, limit);
    case Format::gif: return detail::gif_header(bytes, limit);
    case Format::webp: return detail::webp_header(bytes, limit);
    case Format::tiff: return detail::tiff_header(bytes, limit);
    case Format::bmp: return detail::bmp_header(bytes, limit);
  }
  return fail(Error::invalid_data("unknown image format"));
}

Result<Decoded> decode_of(Format f, std::span<const std::uint8_t> bytes, const Options& o) {
  switch (f) {
    case Format::jpeg: return detail::jpeg_decode(bytes, o);
    case Format::png: return detail::png_decode(bytes, o);
    case Format::gif: return detail::gif_decode(bytes, o);
    case Format::webp: return detail::webp_decode(bytes, o);
    case Format::tiff: return detail::tiff_decode(bytes, o);
    case Format::bmp: return detail::bmp_decode(bytes, o);
  }
  return fail(Error::invalid_data("unknown image format"));
}

// Both bytes are promoted to int, so the shift by 8 cannot overflow.
std::uint32_t read_u16(const std::uint8_t* p, bool le) {
  return le ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
}

// Each byte is widened before its shift. As a plain int, a byte of 0x80 or more shifted by 24
// would not fit.
std::uint32_t read_u32(const std::uint8_t* p, bool le) {
  return le ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
               std::uint32_t{p[3]} << 24)
            : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
               std::uint32_t{p[3]});
}

}  // namespace

// Channels times sample size: rgb16 is 3 * 2 = 6. Row sizes, allocations and the choice of copy in
// remap_any all depend on these values.
unsigned bytes_per_pixel(ColorType c) {
  switch (c) {
    case ColorType::gray8: return 1;
    case ColorType::graya8: return 2;
    case ColorType::rgb8: return 3;
    case ColorType::rgba8: return 4;
    case ColorType::gray16: return 2;
    case ColorType::graya16: return 4;
    case ColorType::rgb16: return 6;
    case ColorType::rgba16: return 8;
    case ColorType::rgb32f: return 12;
    case ColorType::rgba32f: return 16;
  }
  return 1;
}

unsigned channels(ColorType c) {
  switch (c) {
    case ColorType::gray8:
    case ColorType::gray16: return 1;
    case ColorType::graya8:
    case ColorType::graya16: return 2;
    case ColorType::rgb8:
    case ColorType::rgb16:
    case ColorType::rgb32f: return 3;
    default: return 4;
  }
}

// The two-byte BMP mark is the weakest test and comes last, after the longer signatures.
std::optional<Format> guess_format(std::span<const std::uint8_t> b) {
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::jpeg;
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return Format::png;
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return Format::gif;
  // Other containers such as WAV also begin with RIFF, so the form type at byte 8 has to match
  // too.
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return Format::webp;
  // The explicit length of 4 keeps the NUL inside the signature; a view built from the bare
  // literal would stop before it. The '*' pair is classic TIFF and the '+' pair BigTIFF, each in
  // both byte orders.
  if (starts_with(b, std::string_view("II*\0", 4)) || starts_with(b, std::string_view("MM\0*", 4)) ||
      starts_with(b, std::string_view("II+\0", 4)) || starts_with(b, std::string_view("MM\0+", 4)))
    return Format::tiff;
  if (starts_with(b, "BM")) return Format::bmp;
  return std::nullopt;
}

Result<Header> read_header(std::span<const std::uint8_t> bytes, std::uint64_t alloc_limit) {
  auto f = guess_format(bytes);
  if (!f) return fail(Error::invalid_data("not an image this program can decode"));
  return read_header(bytes, alloc_limit, *f);
}

// Does not check that the bytes match the named format; that is left to the format's reader. A
// failed allocation becomes an error value here, while other exceptions pass through.
Result<Header> read_header(std::span<const std::uint8_t> bytes, std::uint64_t alloc_limit, Format format) {
  try {
    return header_of(format, bytes, alloc_limit);
  } catch (const std::bad_alloc&) {
    return fail(Error::invalid_input("out of memory while reading the image header"));
  }
}

Result<Decoded> decode(std::span<const std::uint8_t> bytes, const Options& options) {
  auto f = guess_format(bytes);
  if (!f) return fail(Error::invalid_data("not an image this program can decode"));
  return decode(bytes, options, *f);
}

Result<Decoded> decode(std::span<const std::uint8_t> bytes, const Options& options, Format format) {
  try {
    return decode_of(format, bytes, options);
  } catch (const std::bad_alloc&) {
    return fail(Error::invalid_input("out of memory while decoding the image"));
  }
}

std::uint64_t output_bytes(const Header& header) {
  return detail::pixel_bytes(header.width, header.height, bytes_per_pixel(header.color));
}

// Adding 7 rounds up: a side of 1001 at 1/8 gives (1001 + 7) / 8 = 126. The product is 64-bit
// because side * 8 can pass 32 bits.
std::uint32_t scaled_side(std::uint32_t side, unsigned scale_eighths) {
  return static_cast<std::uint32_t>((std::uint64_t{side} * scale_eighths + 7) / 8);
}

// An image that needs no turn is returned without a new buffer. Otherwise source and result exist
// side by side, so a turn briefly holds the pixel memory twice.
Image apply_orientation(Image src, std::uint32_t orientation) {
  if (orientation < 2 || orientation > 8 || src.data.empty()) return src;
  const std::uint32_t W = src.width, H = src.height;
  // Orientations 5 to 8 exchange the sides: 4000 x 3000 becomes 3000 x 4000.
  const bool swap = orientation >= 5;
  Image dst = detail::blank_image(swap ? H : W, swap ? W : H, src.color);
  using P = std::pair<std::uint32_t, std::uint32_t>;
  // Each lambda answers where a destination pixel comes from, not where a source pixel goes. For 6
  // on a 4000 x 3000 source, destination (0, 0) reads source (0, 2999), so the bottom-left corner
  // moves to the top left.
  switch (orientation) {
    case 2: remap_any(src, dst, [&](auto x, auto y) { return P{W - 1 - x, y}; }); break;
    case 3: remap_any(src, dst, [&](auto x, auto y) { return P{W - 1 - x, H - 1 - y}; }); break;
    case 4: remap_any(src, dst, [&](auto x, auto y) { return P{x, H - 1 - y}; }); break;
    case 5: remap_any(src, dst, [&](auto x, auto y) { return P{y, x}; }); break;
    case 6: remap_any(src, dst, [&](auto x, auto y) { return P{y, H - 1 - x}; }); break;
    case 7: remap_any(src, dst, [&](auto x, auto y) { return P{W - 1 - y, H - 1 - x}; }); break;
    case 8: remap_any(src, dst, [&](auto x, auto y) { return P{W - 1 - y, x}; }); break;
  }
  return dst;
}

std::optional<std::uint32_t> exif_orientation(std::span<const std::uint8_t> t) {
  if (t.size() < 8) return std::nullopt;
  bool le;
  if (t[0] == 'I' && t[1] == 'I') le = true;
  else if (t[0] == 'M' && t[1] == 'M') le = false;
  else return std::nullopt;
  if (read_u16(t.data() + 2, le) != 42) return std::nullopt;
  // Held in 64 bits so that adding to a hostile offset near 4 GiB cannot wrap past the bounds
  // checks.
  const std::uint64_t ifd = read_u32(t.data() + 4, le);
  if (ifd + 2 > t.size()) return std::nullopt;
  const std::uint32_t count = read_u16(t.data() + ifd, le);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries of 12 bytes follow the 2-byte count: with the directory at 8, entry 1 starts at 8 +
    // 2 + 12 = 22.
    const std::uint64_t e = ifd + 2 + std::uint64_t{i} * 12;
    if (e + 12 > t.size()) return std::nullopt;
    const std::uint8_t* p = t.data() + e;
    if (read_u16(p, le) != 0x0112) continue;
    const std::uint32_t type = read_u16(p + 2, le);
    if (read_u32(p + 4, le) < 1) return std::nullopt;
    if (type == 1) return std::uint32_t{p[8]};
    // A SHORT fills the first two bytes of the value field. Read as 32 bits in big-endian order, 6
    // would come out as 0x00060000, so the type decides the read. The value is not range-checked;
    // apply_orientation ignores those it does not know.
    if (type == 3) return read_u16(p + 8, le);
    if (type == 4) return read_u32(p + 8, le);
    return std::nullopt;
  }
  return std::nullopt;
}

const std::string& decoder_identity() {
  // Bump the first item whenever our own conversions (layouts, compositing, colour
  // conversion of CMYK, ...) change what a decode produces.
  static const std::string identity = fmt::format(
      "lumbra-decode 1; libjpeg-turbo {}; libpng {}; libtiff {}; libwebp {}; giflib {}; bmp 1",
      detail::jpeg_version(), detail::png_version(), detail::tiff_version(),
      detail::webp_version(), detail::gif_version());
  return identity;
}

namespace detail {

Error corrupt(std::string_view format, std::string_view what) {
  return Error::invalid_data(fmt::format("could not decode {}: {}", format, what));
}

// Two 32-bit sides at 16 bytes per pixel can pass 64 bits, so the product is formed in 128 bits
// and capped. A wrapped product could look small enough to pass check_limit.
std::uint64_t pixel_bytes(std::uint64_t width, std::uint64_t height, unsigned bpp) {
  const unsigned __int128 n = static_cast<unsigned __int128>(width) * height * bpp;
  return n > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(n);
}

// A need equal to the limit passes. The error is invalid_input, which keeps a picture that is too
// large apart from a corrupt one.
Status check_limit(std::string_view format, std::uint32_t width, std::uint32_t height,
                   std::uint64_t need, std::uint64_t limit) {
  if (need <= limit) return {};
  return fail(Error::invalid_input(fmt::format(
      "{} image of {} x {} needs more than the allowed {} bytes", format, width, height, limit)));
}

// Checks no limit itself, so decoders compare the need first. The zero fill matters: pixels that a
// decoder never writes stay black.
Image blank_image(std::uint32_t width, std::uint32_t height, ColorType color) {
  Image img;
  img.width = width;
  img.height = height;
  img.color = color;
  img.data.assign(pixel_bytes(width, height, bytes_per_pixel(color)), 0);
  return img;
}

}  // namespace detail
}  // namespace lu::decode
