// Image decoding for the scan and the comparison: JPEG (with DCT scaling), PNG, TIFF,
// WebP, GIF and BMP from bytes already in memory. Assumes hostile input: every size is
// checked against the caller's allocation limit before pixel memory is taken, and a
// corrupt file is an error value, never a crash. Never opens a file and never prints.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/platform/memory.hpp"
#include "core/store/scan_file_record.hpp"

namespace lu::decode {

enum class Format { jpeg, png, gif, webp, tiff, bmp };

// Pixel layouts; the values are the colour codes stored in pixel digest records.
enum class ColorType : std::uint8_t {
  gray8 = 1,
  graya8 = 2,
  rgb8 = 3,
  rgba8 = 4,
  gray16 = 5,
  graya16 = 6,
  rgb16 = 7,
  rgba16 = 8,
  rgb32f = 9,
  rgba32f = 10,
};

unsigned bytes_per_pixel(ColorType c);
unsigned channels(ColorType c);  // 1 to 4, alpha counted

// Pixel memory: a 12 MP picture is 36 MiB, taken from the kernel and given back whole.
using PixelBytes = std::vector<std::uint8_t, platform::MappedAllocator<std::uint8_t>>;

// A decoded picture: rows top to bottom, tightly packed, samples in native (little)
// endian order: one byte per 8-bit sample, uint16 or float for the others.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color = ColorType::rgb8;
  PixelBytes data;

  std::size_t row_bytes() const { return std::size_t{width} * bytes_per_pixel(color); }
};

// What the header tells before any pixel is decoded.
struct Header {
  Format format = Format::jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color = ColorType::rgb8;  // the layout `decode` will produce at full scale
  bool progressive = false;           // JPEG only: a progressive frame
};

// Bytes of the full-scale output the header announces (saturating).
std::uint64_t output_bytes(const Header& header);

struct Options {
  // Upper bound on the memory the decoder and its output may take; exceeding it is an
  // error before (or instead of) the allocation.
  std::uint64_t alloc_limit = 0;
  // JPEG only: decode at scale_eighths / 8 of each side (1, 2, 4 or 8).
  unsigned jpeg_scale_eighths = 8;
  // Also report the ICC profile and the EXIF orientation.
  bool want_metadata = false;
};

struct Decoded {
  Image image;
  std::optional<Bytes> icc;                 // embedded ICC colour profile, when present
  std::optional<std::uint32_t> orientation; // EXIF orientation of the file, when present
};

// The container by its magic bytes, or nothing.
std::optional<Format> guess_format(std::span<const std::uint8_t> bytes);

// Reads only the header. Errors: invalid_data for an unknown or corrupt header, or a
// header whose decoder bookkeeping alone would pass `alloc_limit`.
Result<Header> read_header(std::span<const std::uint8_t> bytes, std::uint64_t alloc_limit);

// Decodes the first image of `bytes` (the first frame of an animation, the first page
// of a TIFF). The output layout is header.color, except for scaled JPEGs whose size is
// ceil(side * scale / 8). Errors: invalid_data for corrupt data, invalid_input when the
// output or the decoder's own needs pass `alloc_limit`. A truncated file still decodes
// where the format allows it (the missing part is filled), as decoders commonly do.
Result<Decoded> decode(std::span<const std::uint8_t> bytes, const Options& options);

// The same, with the decoder named instead of guessed (the scan sends every file that
// starts with FF D8 to the JPEG decoder, whatever follows).
Result<Header> read_header(std::span<const std::uint8_t> bytes, std::uint64_t alloc_limit, Format format);
Result<Decoded> decode(std::span<const std::uint8_t> bytes, const Options& options, Format format);

// Output size of a JPEG side decoded at scale_eighths / 8.
std::uint32_t scaled_side(std::uint32_t side, unsigned scale_eighths);

// Turns an image by an EXIF orientation: 1 nothing, 2 mirror left-right, 3 turn 180,
// 4 mirror top-bottom, 5 turn 90 clockwise then mirror left-right, 6 turn 90 clockwise,
// 7 turn 270 clockwise then mirror left-right, 8 turn 270 clockwise; other values
// change nothing.
Image apply_orientation(Image image, std::uint32_t orientation);

// Orientation tag (0x0112) of IFD0 of a TIFF-structured EXIF block (starting at the
// byte-order mark), or nothing. Bounds-checked.
std::optional<std::uint32_t> exif_orientation(std::span<const std::uint8_t> tiff);

// A fixed text naming the decoding components and their versions; it changes whenever
// they change, so pixel digests made by different builds never match.
const std::string& decoder_identity();

}  // namespace lu::decode
