// HEIF images (HEIC photos) through libheif, for thumbnails. Kept apart from the
// decoders of decode.hpp: the scan's pixel digests and signatures, and the look-alike
// comparison that relies on them, stay with the formats they were made from. Assumes
// hostile input: the size is checked against the caller's limit before pixels are
// decoded, and a corrupt file is an error value. Never opens a file.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/error.hpp"
#include "core/image/decode.hpp"

namespace lu::decode {

// Whether the bytes begin like a HEIF file that libheif can decode.
bool is_heif(std::span<const std::uint8_t> bytes);

// The primary image as 8-bit RGB, with the file's own rotation, mirroring and cropping
// already applied (a HEIF file states them in its container; the EXIF orientation it
// may also carry describes the same turn and is not applied again). Errors:
// "could not decode HEIF: <reason>" (invalid data), and invalid input when the decoded
// picture would need more than `alloc_limit` bytes (libheif holds the picture twice
// while converting, so twice the RGB size is counted).
Result<Image> decode_heif(std::span<const std::uint8_t> bytes, std::uint64_t alloc_limit);

}  // namespace lu::decode
