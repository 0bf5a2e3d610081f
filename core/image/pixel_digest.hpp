// The pixel digest record of a decoded photo (files.pixel_digest): its layout, size,
// decode memory, ICC and tail digests and one digest per band of 256 rows, so the
// analysis can tell identical pixels, changed bands, a changed profile or changed data
// after the image without decoding again. The byte layout is stored in the job database:
// it never changes without a new version byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/store/scan_file_record.hpp"
#include "core/base/budget.hpp"
#include "core/image/verdict.hpp"

namespace lu::pixel_digest {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kFixedBytes = 51;   // before the band digests
inline constexpr std::uint32_t kBandRows = 256;
inline constexpr std::uint8_t kTailTrimmed = 8;  // flag: the tail digest is of the trimmed tail

// The record of a decoded image, all integers little-endian: version; flags (bit 0
// complete, bit 1 ICC present, bit 2 more than 16 non-zero bytes after the image, bit 3
// the tail digest leaves out the zero padding around the tail); colour code; width;
// height; estimate (8 bytes); ICC digest (16 bytes, zero without a profile); tail digest
// (16 bytes, always: of the tail without its zero padding, verdict::trim_zero_padding,
// so a metadata edit that rewrites a camera's padding keeps it; records of older builds
// digested the whole tail and lack bit 3); then per band of 256 rows the first 16 bytes
// of BLAKE3 over "lu-tiles", the decoder identity, the 10-byte header (version, colour
// code, width, height), the band number (4 bytes) and the band's pixel rows.
Bytes build_record(const verdict::DecodedImage& image);

// Decodes a photo whose whole file is `bytes` with verdict::decode_image (orientation
// applied, at most `decode_limit`, its estimate taken from `budget`) and answers its
// record; none when the decode fails or is refused. The decoded image and its share
// are dropped before returning.
std::optional<Bytes> compute(std::span<const std::uint8_t> bytes, const budget::Budget& budget,
                             std::uint64_t decode_limit);

}  // namespace lu::pixel_digest
