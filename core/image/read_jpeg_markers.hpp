// The JPEG marker walk: whether a JPEG in memory reaches its end-of-image marker, where
// that marker is, and whether it carries an MPF (multi-picture) segment; and the list of
// what a file carries besides its primary image. Every position is 64-bit and checked;
// a cut or hostile file answers "not found", never a read outside the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lu::read {

struct JpegEnd {
  bool found = false;
  std::uint64_t offset = 0;  // of the FF byte of the end-of-image marker, when found
  bool mpf = false;          // an APP2 segment of type "MPF" was seen
};

// Walks the markers of bytes that start with FF D8.
JpegEnd jpeg_end(std::span<const std::uint8_t> bytes);

// The embedded-payload list of a JPEG: the current value (a motion-photo mark) as one
// item, "mpf" when the walk saw an MPF segment, "trailing:<n>" when at least 17 of the n
// bytes after the end marker are non-zero; sorted by bytes, duplicates dropped, joined
// with ","; none when empty.
std::optional<std::string> embedded_payload(const std::optional<std::string>& current, const JpegEnd& end,
                                            std::span<const std::uint8_t> bytes);

}  // namespace lu::read
