// Writing corrected facts into a JPEG head held in memory, without re-encoding anything:
// only the EXIF APP1 is replaced (or one inserted) and an XMP APP1 added, and inside the
// EXIF block bytes are only appended or written over values of the same size, so every
// existing offset (maker notes, thumbnails) stays valid. A check proves that the scan
// data and every non-metadata segment came out byte-identical before the result is
// accepted; whatever cannot be done safely is refused, and the caller writes a sidecar.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/repair/enrich_fields.hpp"
#include "core/repair/jpeg.hpp"

namespace lu::jpeg {

// An entry to place in an IFD; `value` is already in the block's byte order.
struct NewEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;
};

struct Rewritten {
  std::vector<std::uint8_t> bytes;  // the new file
  std::vector<std::uint8_t> head;   // the original bytes before SOS
};

// Largest EXIF block and XMP packet that fit one APP1 segment's 16-bit length.
inline constexpr std::uint64_t kMaxExifBlock = 65527;
inline constexpr std::uint64_t kMaxXmpPacket = 65504;

// Refusal texts besides the walker's (which pass through unchanged).
inline constexpr std::string_view kUnreadableExif = "unreadable EXIF";
inline constexpr std::string_view kUnreadableIfd = "unreadable IFD";
inline constexpr std::string_view kExifTooLarge = "EXIF block over 65527 bytes";
inline constexpr std::string_view kXmpTooLarge = "XMP packet over 65504 bytes";
inline constexpr std::string_view kMpfBeforeInsert = "MPF segment before the insertion point";
inline constexpr std::string_view kScanDiffers = "bytes from SOS on differ";
inline constexpr std::string_view kSegmentDiffers = "a non-metadata segment differs";

// The new file with the values written and the original head, or a refusal text. A file
// with nothing to change comes back as an unchanged copy.
std::expected<Rewritten, std::string> rewrite_head(ByteView file, const enrich::ExifValues& values);

// The 14-byte little-endian TIFF block with an empty IFD0.
std::vector<std::uint8_t> empty_tiff();
// Rationals (numerator, denominator) as 32-bit pairs in the byte order.
std::vector<std::uint8_t> encode_rationals(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values,
                                           bool big_endian);
// Degrees, minutes and ten-thousandths of seconds of a coordinate: d/1, m/1, s/10000.
std::vector<std::pair<std::uint32_t, std::uint32_t>> gps_rationals(double coordinate);

// The entry lists of the values, by IFD, in the order they are written. `exif_created`
// joins the Exif list only when the file has no Exif IFD yet.
struct EntryLists {
  std::vector<NewEntry> ifd0, exif, gps;
  std::vector<NewEntry> exif_created;
};
EntryLists build_entries(const enrich::ExifValues& values, bool big_endian);

// What the head says about the picture, for the tags every Exif IFD and IFD0 must hold
// (exiftool's validator and EXIF readers expect them): the frame size from the SOF
// segment and the pixel density from a JFIF APP0.
struct PictureFacts {
  std::optional<std::uint16_t> width, height;
  std::uint8_t density_unit = 1;  // JFIF: 0 none, 1 per inch, 2 per cm
  std::uint16_t x_density = 72, y_density = 72;
};
PictureFacts picture_facts(ByteView file, const SegmentWalk& walk);
// The required companions of a new Exif IFD: ExifVersion, ComponentsConfiguration,
// FlashpixVersion, ColorSpace (uncalibrated) and the pixel dimensions when known.
std::vector<NewEntry> new_exif_ifd_tags(const PictureFacts& picture, bool big_endian);
// The required tags of the IFD0 of a block made for a file without EXIF: XResolution,
// YResolution, ResolutionUnit (from the JFIF density, else 72 per inch) and
// YCbCrPositioning (centred).
std::vector<NewEntry> new_ifd0_tags(const PictureFacts& picture, bool big_endian);

// Writes the lists into the block (IFD pointers and header updated as needed); false
// when an IFD cannot be read.
bool apply_tiff_tags(std::vector<std::uint8_t>& block, bool big_endian, EntryLists lists);
// Writes entries into the IFD at `offset` (a new IFD when none) and answers where the IFD
// stands afterwards; none when it cannot be read or the block would outgrow 32-bit offsets.
std::optional<std::uint32_t> write_ifd(std::vector<std::uint8_t>& block, bool big_endian,
                                       std::optional<std::uint32_t> offset, const std::vector<NewEntry>& entries);
// Stable sort by tag.
void sort_ifd_entries(std::vector<IfdEntry>& entries);

// Success, or "bytes from SOS on differ" / "a non-metadata segment differs" / a walk error.
std::expected<void, std::string> check_media_unchanged(ByteView old_file, ByteView new_file);
// The next segment from `index` on that is not EXIF or XMP, as its bytes from the marker
// to its end; `index` moves past it. None at the end.
std::optional<ByteView> next_media_segment(ByteView file, const SegmentWalk& walk, std::size_t& index);

}  // namespace lu::jpeg
