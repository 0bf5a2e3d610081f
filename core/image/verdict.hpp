// Decoding for pixel comparison: a whole image decoded at full size under a memory
// limit and a byte budget, turned upright by its own EXIF orientation, with its ICC
// profile and the bytes after a JPEG's end marker. The header is read before any pixel
// memory is taken, so a refused image costs nothing. Never opens a file, never fails
// otherwise than with one of the two texts below.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/image/decode.hpp"
#include "core/store/scan_file_record.hpp"
#include "core/base/budget.hpp"

namespace lu::verdict {

inline constexpr std::string_view kTooLarge = "too large to compare within the memory budget";
inline constexpr std::string_view kCouldNotDecode = "could not decode";

// The content of a loaded image.
struct DecodedImage {
  decode::Image pixels;        // upright; width and height are those of the upright image
  std::optional<Bytes> icc;    // the embedded ICC profile, when the image has one
  Bytes trailing;              // JPEG: every byte after the end-of-image marker; else empty
  bool complete = true;        // false only for a JPEG whose end-of-image marker is not found
  std::uint64_t estimate = 0;  // memory estimate of the decode
  budget::Grant share;       // the budget share this image holds; the caller releases it
};

// The pixels of one decode with what the comparison needs beside them, before any budget.
struct Upright {
  decode::Image pixels;      // turned by the image's own EXIF orientation
  std::optional<Bytes> icc;  // the embedded ICC profile, when the image has one
  Bytes trailing;            // JPEG: every byte after the end-of-image marker; else empty
  bool complete = true;      // false only for a JPEG whose end-of-image marker is not found
};

// The bytes after a JPEG's end marker without the zero bytes that pad them at either end.
// Cameras pad the space around the preview images they append, and metadata editors
// rewrite that padding, so two files of one photo can differ there and nowhere else;
// zeros inside the data are kept, so no real content is ever taken for padding.
std::span<const std::uint8_t> trim_zero_padding(std::span<const std::uint8_t> tail);

// 2 x width x height x bytes per pixel + 1,048,576, saturating at UINT64_MAX.
std::uint64_t memory_estimate(std::uint32_t width, std::uint32_t height, decode::ColorType color);

// The decode step behind every budget: decodes `bytes`, whose header was read as
// `header`, with an allocation limit of `estimate` plus the length of the bytes, asks for
// the ICC profile and the orientation, turns the pixels upright and finds the JPEG tail.
// Errors: the decoder's (corrupt data, or the limit passed).
Result<Upright> decode_upright(std::span<const std::uint8_t> bytes, const decode::Header& header,
                               std::uint64_t estimate);

// Decodes `bytes` with the format guessed from its content. Reads the header first and
// refuses an estimate above `decode_limit` (kTooLarge, kind invalid_input) without
// decoding; otherwise takes the estimate from `budget` (waiting until it fits), decodes
// with an allocation limit of the estimate plus the length of the bytes, and turns the
// pixels upright. Content that is no known image, or that fails to decode, gives
// kCouldNotDecode (kind invalid_data) with the share already given back.
Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes, const budget::Budget& budget,
                                  std::uint64_t decode_limit);

}  // namespace lu::verdict
