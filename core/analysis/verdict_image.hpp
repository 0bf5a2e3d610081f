// A decoded image of the look-alike comparison under the run's decode budget: either
// the upright pixels with what the comparison needs beside them, or one of four fixed
// failure texts. The image holds its budget grant for as long as it lives, so dropping
// the last reference to it gives its memory back to the run. Decoding reads the header
// first and refuses an image that would pass half of the budget before any pixel memory
// is taken. Never opens a file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "core/analysis/verdict_budget.hpp"
#include "core/source/decode.hpp"
#include "core/source/verdict.hpp"
#include "core/store/scan_file_record.hpp"

namespace lu::verdict {

inline constexpr std::string_view kFileTooLarge = "file too large to compare";
inline constexpr std::string_view kCouldNotRead = "could not read the file";

// Which comparison counter a failure feeds.
enum class FailureCounter { too_large, decode_failed };

struct ImageFailure {
  std::string_view message;  // one of kTooLarge, kFileTooLarge, kCouldNotRead, kCouldNotDecode
  FailureCounter counts_as = FailureCounter::decode_failed;

  bool operator==(const ImageFailure&) const = default;
};

inline constexpr ImageFailure kFailTooLarge{kTooLarge, FailureCounter::too_large};
inline constexpr ImageFailure kFailFileTooLarge{kFileTooLarge, FailureCounter::too_large};
inline constexpr ImageFailure kFailCouldNotRead{kCouldNotRead, FailureCounter::decode_failed};
inline constexpr ImageFailure kFailCouldNotDecode{kCouldNotDecode, FailureCounter::decode_failed};

// An image (failure empty) or a failure (every other field empty).
struct LoadedImage {
  decode::Image pixels;        // upright; width and height are those of the upright image
  std::optional<Bytes> icc;    // the embedded ICC profile, when the decoder reports one
  Bytes trailing;              // JPEG: every byte after the end-of-image marker; else empty
  bool complete = true;        // false only for a JPEG whose end-of-image marker is not found
  std::uint64_t estimate = 0;  // memory estimate of this decode
  DecodeGrant grant;           // held while the image lives
  std::optional<ImageFailure> failure;

  static LoadedImage failed(ImageFailure f) {
    LoadedImage out;
    out.failure = f;
    return out;
  }
  bool ok() const { return !failure; }
};

// What the header of bytes to decode tells, with the memory estimate.
struct OpenedImage {
  decode::Header header;
  std::uint64_t estimate = 0;
};

// Reads only the header (format from the content, the decoder limited to 512 MiB) and
// estimates the decode's memory. kFailCouldNotDecode when no decoder takes the bytes,
// kFailTooLarge when the estimate passes `half`.
std::expected<OpenedImage, ImageFailure> open_image(std::span<const std::uint8_t> bytes, std::uint64_t half);

// Decodes `bytes` on a grant already taken: header and estimate again as open_image,
// the decoder limited to the estimate plus the length of the bytes, ICC profile and EXIF
// orientation asked for (an error counts as none), pixels turned upright, JPEG tail
// found. The image keeps the grant; every failure gives the grant back at once.
LoadedImage decode_with_grant(std::span<const std::uint8_t> bytes, std::uint64_t half, DecodeGrant grant);

}  // namespace lu::verdict
