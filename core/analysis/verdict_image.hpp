// Decoding an image of the look-alike comparison on a grant of the run's decode budget.
// Decoding reads the header first and refuses an image that would pass half of the
// budget before any pixel memory is taken. Never opens a file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "core/base/budget.hpp"
#include "core/analysis/analysis_loaded_image.hpp"
#include "core/image/decode.hpp"
#include "core/image/verdict.hpp"
#include "core/store/scan_file_record.hpp"

namespace lu::verdict {

// What the header of bytes to decode tells, with the memory estimate.
struct OpenedImage {
  decode::Header header;
  std::uint64_t estimate = 0;
};

// Reads only the header (format from the content, the decoder limited to 512 MiB) and
// estimates the decode's memory. kFailCouldNotDecode when no decoder takes the bytes,
// kFailTooLarge when the estimate passes `half`.
std::expected<OpenedImage, analysis::ImageFailure> open_image(std::span<const std::uint8_t> bytes, std::uint64_t half);

// Decodes `bytes` on a grant already taken: header and estimate again as open_image,
// the decoder limited to the estimate plus the length of the bytes, ICC profile and EXIF
// orientation asked for (an error counts as none), pixels turned upright, JPEG tail
// found. The image keeps the grant; every failure gives the grant back at once.
analysis::LoadedImage decode_with_grant(std::span<const std::uint8_t> bytes, std::uint64_t half,
                                       budget::Grant grant);

}  // namespace lu::verdict
