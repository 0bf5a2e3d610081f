// The light read: a large video (or a photo whose EXIF sits in its first bytes) is
// fingerprinted from its first 256 KiB and last 64 KiB with a LightKey instead of a full
// BLAKE3, so it costs ~320 KiB of reading instead of its whole size. A compressed zip
// member can only be read from its start and gets a head-only key. Never used for JPEGs
// or files of 320 KiB or less; a read that cannot complete declines and the caller reads
// the file in full.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/base/error.hpp"
#include "core/source/read_source.hpp"

namespace lu::read {

enum class MediaKind { photo, video, other };

inline constexpr std::uint64_t kLightMinSize = 320u << 10;  // light-read only above this
inline constexpr std::size_t kLightHead = 256u << 10;
inline constexpr std::size_t kLightTail = 64u << 10;

// "t" (tail given) or "h" followed by the 64 hex digits of BLAKE3 over the domain text
// "lumbra light key v1" and one zero byte, the size as 8 bytes little-endian, the head,
// and the tail when given.
std::string light_key(std::uint64_t size, std::span<const std::uint8_t> head,
                      std::optional<std::span<const std::uint8_t>> tail);

// Never a JPEG (FF D8); any video; a photo only when its EXIF block is found and parses
// within `head`; nothing else.
bool is_light_eligible(std::span<const std::uint8_t> head, MediaKind kind);

// An ISO file type box ("ftyp" at bytes 4..7) whose major brand is not a still image
// (avif, mif1, msf1, heic, heim, heis, heix); a head of 8 to 11 bytes counts as a movie.
bool is_movie_container(std::span<const std::uint8_t> head);

// Light read of a plain file, or of a zip member stored without compression (`offset`
// is then the member's data offset in the archive). Answers the bytes with a "t" key;
// none when the file must be read in full instead (too small, short head or tail, not
// eligible, "moov" too large); or the read error.
Result<std::optional<SourceBytes>> light_read_file(SeekReader& file, std::uint64_t offset,
                                                   std::uint64_t size, MediaKind kind);

// A compressed zip member that was not light: the head bytes already taken from the
// member reader, to be handed to read_and_hash as its pre-read bytes.
struct NotLight {
  Bytes head;
};

// Light read of a compressed zip member through its sequential reader: the bytes with an
// "h" key, or NotLight with what was read so far, or the read error.
Result<std::variant<SourceBytes, NotLight>> light_read_entry(Reader& member, std::uint64_t size, MediaKind kind);

}  // namespace lu::read
