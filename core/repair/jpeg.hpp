// Reading a JPEG head before anything is written into a copy: the marker segments up to
// the start of scan, what the head already says (dates, zone, caption, GPS, XMP), and the
// TIFF primitives that the head rewrite shares. Works on the whole file in memory and
// treats every byte as hostile: sizes and offsets are 64-bit and checked before each
// access, so a damaged file answers an error or an absent fact, never a read outside it.
// The walker is strict on purpose: a file it refuses is never rewritten.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lu::jpeg {

using ByteView = std::span<const std::uint8_t>;

// One marker segment before the start of scan, in file order.
struct JpegSegment {
  std::uint64_t marker_offset = 0;  // first FF byte of the marker (fill bytes included)
  std::uint64_t payload_start = 0;  // after the two length bytes; after the code when stand-alone
  std::uint64_t end = 0;            // one past the segment
  std::uint8_t marker = 0;          // the code byte: 0xE0 APP0, 0xE1 APP1, ...
};

struct SegmentWalk {
  std::vector<JpegSegment> segments;
  std::uint64_t sos_offset = 0;  // first FF byte of the SOS marker: the head ends here
};

// What the head already carries.
struct JpegHeadFacts {
  std::optional<std::string> date_time_original;    // EXIF 36867
  std::optional<std::string> date_time_digitized;   // EXIF 36868
  std::optional<std::string> offset_time_original;  // EXIF 36881
  std::optional<std::string> image_description;     // IFD0 270
  bool has_gps = false;  // the GPS IFD holds both GPSLatitude and GPSLongitude
  bool has_xmp = false;  // an XMP APP1 (main or extended packet) is in the head
};

// APP1 signatures.
inline constexpr std::string_view kExifSignature{"Exif\0\0", 6};
inline constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
inline constexpr std::string_view kExtendedXmpSignature{"http://ns.adobe.com/xmp/extension/\0", 35};

inline constexpr std::uint8_t kApp0 = 0xE0, kApp1 = 0xE1, kApp2 = 0xE2;

// The segments before SOS and the SOS position, or one of the error texts "no SOI",
// "cut off", "stray 0xFF00", "EOI before SOS", "segment length", "bad marker". Touches
// only the head: it jumps from segment to segment by their length fields.
std::expected<SegmentWalk, std::string> walk_segments(ByteView file);

// The payload of a segment (payload_start to end).
ByteView payload(ByteView file, const JpegSegment& s);
// An APP1 payload of at least the signature's length starting with it.
bool starts_with(ByteView payload, std::string_view signature);
bool is_exif_app1(ByteView file, const JpegSegment& s);
bool is_xmp_app1(ByteView file, const JpegSegment& s);  // main or extended packet

// The head's facts, or the walker's error text. Missing or damaged EXIF is not an
// error: its facts are absent. Only the first EXIF APP1 is read.
std::expected<JpegHeadFacts, std::string> read_head_facts(ByteView file);

// ---- TIFF primitives (a block is the EXIF payload after its six-byte prefix) ----

struct TiffBlock {
  ByteView bytes;
  bool big_endian = false;  // "MM"; "II" is little-endian
};

// An IFD entry as stored; `value` holds the four raw bytes of the value field.
struct IfdEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint8_t value[4] = {0, 0, 0, 0};
};

struct Ifd {
  std::vector<IfdEntry> entries;  // in stored order
  std::uint32_t next = 0;         // next-IFD offset
};

struct TagValue {
  ByteView bytes;  // type size x count bytes, inside the block
  std::uint32_t count = 0;
  std::uint16_t type = 0;
};

inline constexpr std::uint16_t kExifIfdPointer = 34665;
inline constexpr std::uint16_t kGpsIfdPointer = 34853;

// Size in bytes of one value of a TIFF type (TIFF 6.0, types 1 to 12); 0 for others.
std::uint32_t type_size(std::uint16_t type);

// The block with its byte order, when its header is "II*\0" or "MM\0*" and IFD0 is
// readable; none otherwise.
std::optional<TiffBlock> parse_tiff_header(ByteView block);
// IFD0's offset from the header (bytes 4 to 7), 0 for a block under 8 bytes.
std::uint32_t ifd0_offset(const TiffBlock& block);
// The IFD at `offset` when its count, every entry and the next-IFD offset lie inside.
std::optional<Ifd> read_ifd(const TiffBlock& block, std::uint64_t offset);
// The offset that IFD0's first entry with `pointer_tag` holds, when an IFD is readable there.
std::optional<std::uint32_t> sub_ifd_offset(const TiffBlock& block, std::uint16_t pointer_tag);
// The value of the IFD's first entry with `tag`: inline when type size x count is at most
// 4, else the bytes at the offset it holds, which must lie inside the block.
std::optional<TagValue> read_tag_value(const TiffBlock& block, std::uint64_t ifd_offset, std::uint16_t tag);
// An ASCII (type 2) tag as text: invalid UTF-8 replaced, trailing NULs dropped, white
// space trimmed; none when absent, of another type or empty.
std::optional<std::string> read_ascii_tag(const TiffBlock& block, std::uint64_t ifd_offset, std::uint16_t tag);

// Fixed-width numbers in the block's byte order.
std::uint16_t get_u16(const std::uint8_t* p, bool big_endian);
std::uint32_t get_u32(const std::uint8_t* p, bool big_endian);
void put_u16(std::uint8_t* p, std::uint16_t v, bool big_endian);
void put_u32(std::uint8_t* p, std::uint32_t v, bool big_endian);

}  // namespace lu::jpeg
