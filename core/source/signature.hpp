// The visual fingerprints of a photo whose whole file is in memory: the decode with its
// limits and its decode_ok verdict, the 32-byte perceptual hash, the JPEG quantisation
// sum, the 1035-byte capture signature, and the capture id from EXIF texts. The values
// are stored in the job database and compared across scans, so they are built exactly
// as documented here. Decoding waits for its share of the scan's byte budget; nothing
// here opens a file, fails a scan or takes any other lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/image/decode.hpp"
#include "core/store/scan_file_record.hpp"
#include "core/base/budget.hpp"

namespace lu::read {
class ParsedExif;
}

namespace lu::signature {

inline constexpr std::size_t kPerceptualHashBytes = 32;
inline constexpr std::size_t kSignatureBytes = 1035;

// JPEG path: an estimate at or above this is not decoded.
inline constexpr std::uint64_t kJpegEstimateLimit = 0xFC00008;
// General path: a decoded output above this is not decoded.
inline constexpr std::uint64_t kGeneralOutputLimit = 256ull << 20;

// The decode scale of a JPEG frame in eighths: 1 when a side is above 2040, 2 when a
// side is above 1020, 8 when both are below 511, else 4.
unsigned jpeg_scale_eighths(std::uint32_t width, std::uint32_t height);

// The JPEG decoder's memory estimate: 8 bytes per pixel of the scaled output (each side
// ceil(side x scale), capped at 65535), plus 8 bytes per pixel of the full frame when the
// frame is progressive.
std::uint64_t jpeg_decode_estimate(std::uint32_t width, std::uint32_t height, bool progressive);

// Step 6 of the per-file reader, for a photo with a decodable extension whose whole file
// is `bytes`; runs after the JPEG marker walk has set ends_with_eoi. Writes decode_ok,
// width and height (only when absent), phash and signature:
// - bytes starting with FF D8 are decoded as JPEG at a reduced scale; an estimate at or
//   above kJpegEstimateLimit is not decoded (decode_ok := ends_with_eoi);
// - other bytes go to the decoder their content names; an output above
//   kGeneralOutputLimit is not decoded (decode_ok stays absent);
// - a decoded JPEG gets decode_ok := ends_with_eoi, any other decoded image true, a
//   failed decode false; only a decoded image gets phash and signature.
// The decode takes its share of `budget` (waiting until it fits) and gives it back
// when the decoded image is dropped, also on failure. Never fails.
void decode_photo(std::span<const std::uint8_t> bytes, scan::FileRecord& record,
                  const budget::Budget& budget);

// Difference hash of a decoded image (no orientation applied): fit inside 256 x 256 by
// area average, 8-bit grey, Lanczos-3 to 17 x 16, then for each row y and column x < 16
// one bit, 1 when grey(x, y) < grey(x + 1, y); most significant bit first.
std::array<std::uint8_t, kPerceptualHashBytes> perceptual_hash(const decode::Image& image);

// Sum of the 64 entries of the first DQT table number 0 before the first scan, divided
// by 4 and capped at 65535; 0 when there is none or the marker walk breaks.
std::uint16_t jpeg_quant_sum(std::span<const std::uint8_t> bytes);

// The 1035-byte capture signature: version 1, displayed width and height (the record's,
// else the image's; swapped for orientations 5 to 8), the quantisation sum, and the
// 32 x 32 grid of mean grey values of the image shrunk to fit 768 x 768 when it has more
// than 1,048,576 pixels and turned by the record's EXIF orientation.
std::array<std::uint8_t, kSignatureBytes> capture_signature(const decode::Image& image,
                                                             const scan::FileRecord& record,
                                                             std::uint16_t quant_sum);

// The EXIF texts the capture id uses besides the record's fields, each as read from its
// ASCII tag (cleaned again here).
struct CaptureTexts {
  std::optional<std::string> date_time_original;     // 0x9003, raw text
  std::optional<std::string> sub_sec_time_original;  // 0x9291
  std::optional<std::string> image_unique_id;        // 0xA420
};

// 32 lower-case hex digits naming one camera capture, or none unless DateTimeOriginal,
// make or model, and one of SubSecTimeOriginal, ImageUniqueID and live_photo_id are
// present: the first 128 bits of BLAKE3 over "lu-capture-1", make, model,
// DateTimeOriginal, SubSecTimeOriginal, the offset minutes in decimal, serial,
// ImageUniqueID and live_photo_id, each followed by one zero byte (a missing item is
// only its zero byte). Every text is cleaned; an empty one counts as missing.
std::optional<std::string> capture_id(const CaptureTexts& exif, const scan::FileRecord& record);

// The same with the three texts taken from a parsed EXIF block (Exif IFD); called by the
// reader's EXIF step after every other EXIF field of the record is filled.
std::optional<std::string> capture_id(const read::ParsedExif& exif, const scan::FileRecord& record);

}  // namespace lu::signature
