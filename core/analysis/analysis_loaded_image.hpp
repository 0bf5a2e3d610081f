// A loaded image of the look-alike comparison: either the upright pixels with what the
// comparison needs beside them, or one of four fixed failure texts with the counter it
// feeds. The image holds its decode-budget grant for as long as it lives, so dropping the
// last reference to it gives its memory back to the run. Shared by reference count
// inside one worker only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/base/budget.hpp"
#include "core/image/decode.hpp"
#include "core/image/verdict.hpp"
#include "core/store/scan_file_record.hpp"

namespace lu::analysis {

using verdict::kCouldNotDecode;
using verdict::kTooLarge;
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
  budget::Grant grant;           // held while the image lives
  std::optional<ImageFailure> failure;

  static LoadedImage failed(ImageFailure f) {
    LoadedImage out;
    out.failure = f;
    return out;
  }
  bool ok() const { return !failure; }
};

using ImageRef = std::shared_ptr<const LoadedImage>;

// The keeper image of the pair in hand.
struct CurrentImage {
  std::size_t index = 0;  // media index
  ImageRef image;
};

}  // namespace lu::analysis
