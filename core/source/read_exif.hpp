// The EXIF reader: finds the EXIF block of a JPEG, TIFF, HEIF, PNG or WebP file in bytes
// already in memory, parses its TIFF structure (IFD0 with its Exif and GPS IFDs), and
// turns the tags the scan uses into FileRecord fields. Every offset and length is
// computed in 64 bits and checked against the bytes before use; hostile input gives
// missing values, never a crash or a read outside the bytes. Never allocates in
// proportion to a declared count: values are views into the caller's bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/source/dates.hpp"
#include "core/store/scan_file_record.hpp"

namespace lu::read {

// The IFD a tag belongs to: IFD0 of the primary image, its Exif IFD or its GPS IFD.
enum class IfdContext : std::uint8_t { tiff, exif, gps };

enum ExifType : std::uint16_t {
  kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSByte = 6,
  kUndefined = 7, kSShort = 8, kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12,
};

struct Rational {
  std::uint32_t num = 0;
  std::uint32_t den = 0;
};

// One tag's value: its type and count, and a view of its bytes (count x type size,
// checked to lie inside the EXIF block).
struct ExifValue {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::span<const std::uint8_t> data;
  bool big_endian = false;

  // The first value of a BYTE, SHORT or LONG tag; none for any other type or no value.
  std::optional<std::uint32_t> first_uint() const;
  // Entry i of a RATIONAL tag; none for another type or i out of range.
  std::optional<Rational> rational(std::uint32_t i) const;
  // The strings of an ASCII value: split at NUL bytes, the empty piece after a final
  // NUL dropped. Empty for any other type.
  std::vector<std::string_view> strings() const;
};

// A parsed EXIF block. Views point into the bytes given to parse_exif, which must
// outlive it. The first occurrence of a tag in an IFD wins.
class ParsedExif {
 public:
  const ExifValue* get(std::uint16_t tag, IfdContext ctx) const;
  void put(std::uint16_t tag, IfdContext ctx, ExifValue v);

 private:
  std::map<std::uint32_t, ExifValue> tags_;
};

// The TIFF bytes of the EXIF block in a JPEG (APP1 "Exif"), a TIFF file (the bytes
// themselves), a HEIF file (the "Exif" item of its "meta" box), a PNG ("eXIf" chunk) or
// a WebP file ("EXIF" chunk); none when the container has none within the bytes.
std::optional<std::span<const std::uint8_t>> find_exif_block(std::span<const std::uint8_t> bytes);
// Parses TIFF bytes (byte order mark, IFD0, the Exif and GPS IFDs); none when the header
// or IFD0 is unreadable.
std::optional<ParsedExif> parse_tiff(std::span<const std::uint8_t> tiff);
// find_exif_block then parse_tiff.
std::optional<ParsedExif> parse_exif(std::span<const std::uint8_t> bytes);

// Trims white space at both ends, drops every trailing U+0000, trims again.
std::string clean_text(std::string_view text);
// The first non-empty cleaned string of an ASCII tag (invalid UTF-8 replaced); none
// when the tag is missing, not ASCII, or holds only empty strings.
std::optional<std::string> exif_text(const ParsedExif& exif, std::uint16_t tag, IfdContext ctx);
// An EXIF date-time text ("2019:07:04 18:22:05", "2019-07-04T18:22:05.123"): a real,
// plausible date-time (minimum year 1800), else none.
std::optional<dates::DateTime> parse_exif_datetime(std::string_view text);
// Degrees from three RATIONALs (no zero denominator), negative when the reference tag's
// cleaned text is exactly the negative letter in either case; none when unusable.
std::optional<double> gps_coordinate(const ParsedExif& exif, std::uint16_t value_tag,
                                     std::uint16_t ref_tag, char negative);
// GPSAltitudeRef as an integer (BYTE, SHORT or LONG; also a one-byte UNDEFINED).
std::optional<std::uint32_t> gps_altitude_ref(const ParsedExif& exif);
// The EXIF UserComment as text: character-code prefix honoured (UNICODE as UTF-16),
// trimmed, at most 64 characters; none when empty.
std::optional<std::string> user_comment(const ExifValue& value);

// Writes the EXIF fields of a photo into the record, in this order: the two dates and
// the offset, make, model, serial, orientation, width and height, GPS, is_scan and
// camera_exposure, user_comment, the Apple maker note (burst_id, live_photo_id). A
// missing or malformed value leaves its field as it was.
void apply_exif(const ParsedExif& exif, scan::FileRecord& record);

// Tags read (context in comments).
namespace tag {
inline constexpr std::uint16_t kImageWidth = 0x0100;        // tiff
inline constexpr std::uint16_t kImageLength = 0x0101;       // tiff
inline constexpr std::uint16_t kMake = 0x010F;              // tiff
inline constexpr std::uint16_t kModel = 0x0110;             // tiff
inline constexpr std::uint16_t kOrientation = 0x0112;       // tiff
inline constexpr std::uint16_t kExifIfd = 0x8769;           // tiff
inline constexpr std::uint16_t kGpsIfd = 0x8825;            // tiff
inline constexpr std::uint16_t kExposureTime = 0x829A;      // exif
inline constexpr std::uint16_t kFNumber = 0x829D;           // exif
inline constexpr std::uint16_t kIso = 0x8827;               // exif
inline constexpr std::uint16_t kDateTimeOriginal = 0x9003;  // exif
inline constexpr std::uint16_t kDateTimeDigitized = 0x9004; // exif
inline constexpr std::uint16_t kOffsetTime = 0x9010;        // exif
inline constexpr std::uint16_t kOffsetTimeOriginal = 0x9011;// exif
inline constexpr std::uint16_t kFocalLength = 0x920A;       // exif
inline constexpr std::uint16_t kMakerNote = 0x927C;         // exif
inline constexpr std::uint16_t kUserComment = 0x9286;       // exif
inline constexpr std::uint16_t kSubSecTimeOriginal = 0x9291;// exif
inline constexpr std::uint16_t kPixelXDimension = 0xA002;   // exif
inline constexpr std::uint16_t kPixelYDimension = 0xA003;   // exif
inline constexpr std::uint16_t kImageUniqueId = 0xA420;     // exif
inline constexpr std::uint16_t kBodySerialNumber = 0xA431;  // exif
inline constexpr std::uint16_t kGpsLatitudeRef = 1;         // gps
inline constexpr std::uint16_t kGpsLatitude = 2;            // gps
inline constexpr std::uint16_t kGpsLongitudeRef = 3;        // gps
inline constexpr std::uint16_t kGpsLongitude = 4;           // gps
inline constexpr std::uint16_t kGpsAltitudeRef = 5;         // gps
inline constexpr std::uint16_t kGpsAltitude = 6;            // gps
}  // namespace tag

}  // namespace lu::read
