/*
 * Decodes a photo from memory and reduces it to small fixed-size values that can be compared
 * without its pixels, and separately hashes EXIF texts into an id. decode_photo chooses a path by
 * the first two bytes; each path reads the header, writes the size, checks the cost against a
 * limit, takes a budget grant, decodes, and ends in store. The order matters, because the
 * signature reads the width and height that fill_size has just written, and the record's
 * orientation and ends_with_eoi must be set before the decode starts.
 */
#include "core/source/signature.hpp"

#include <algorithm>

#include "blake3.h"
#include "core/source/read_exif.hpp"
#include "core/image/resample.hpp"
#include "core/base/diag_panic.hpp"

namespace lu::signature {

using read::ParsedExif;
using read::clean_text;
using read::IfdContext;
namespace tag = read::tag;

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kSignatureShrinkAbove = 1'048'576;  // pixels
constexpr std::uint32_t kHashBox = 256, kSignatureBox = 768, kGrid = 32;

// Shifting gives the same byte order on every host, which values that are stored and compared
// need.
void put_u32le(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Fits the image inside box x box by area average (enlarging a smaller one).
decode::Image fit(const decode::Image& image, std::uint32_t box) {
  auto [w, h] = resample::fit_inside(image.width, image.height, box);
  return resample::area_average(image, w, h);
}

// Mean of grey values in [x0, x1) x [y0, y1), rounded half up.
std::uint8_t cell_mean(const decode::Image& g, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  std::uint64_t sum = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* row = g.data.data() + std::size_t{y} * g.width;
    for (std::uint32_t x = x0; x < x1; ++x) sum += row[x];
  }
  const std::uint64_t count = std::uint64_t{x1 - x0} * (y1 - y0);
  // Half the count is added before dividing: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3. An
  // empty range gives 0 instead of dividing by zero.
  return count == 0 ? 0 : static_cast<std::uint8_t>((sum + count / 2) / count);
}

// Band i of n over a side: [floor(i x side / n), min(side, max(floor((i+1) x side / n), start + 1))).
std::pair<std::uint32_t, std::uint32_t> band(std::uint32_t i, std::uint32_t side) {
  // With side 100, band 0 is [0, 3) and band 1 is [3, 6). With side 16, bands 0 and 1 are both [0,
  // 1): neighbours share a pixel on a side below 32, because lo + 1 keeps a band from being empty.
  // The 64-bit product cannot overflow for any 32-bit side.
  const auto lo = static_cast<std::uint32_t>(std::uint64_t{i} * side / kGrid);
  const auto next = static_cast<std::uint32_t>(std::uint64_t{i + 1} * side / kGrid);
  return {lo, std::min(side, std::max(next, lo + 1))};
}

std::optional<std::string> cleaned(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string c = clean_text(*s);
  if (c.empty()) return std::nullopt;
  return c;
}

void store(scan::FileRecord& record, const decode::Image& image, std::uint16_t quant) {
  const auto hash = perceptual_hash(image);
  const auto sig = capture_signature(image, record, quant);
  record.phash = Bytes(hash.begin(), hash.end());
  record.signature = Bytes(sig.begin(), sig.end());
}

// A decode's share of the budget: whatever it asks, the grant holds at most the budget
// and the decodes together never more, or the scan's memory would go past its limit.
budget::Grant decode_grant(const budget::Budget& budget, std::uint64_t bytes) {
  budget::Grant share = budget.take_unordered(bytes);
  LU_ASSERT(share.amount() <= budget.capacity() && budget.used() <= budget.capacity());
  return share;
}

// The frame says how large the picture really is; EXIF dimensions are often stale (an
// editor crops or scales and copies the camera's tags along), and a wrong size would make
// a false "different size" reason and pick the wrong keeper.
void fill_size(scan::FileRecord& record, const decode::Header& h) {
  record.width = h.width;
  record.height = h.height;
}

void decode_jpeg_path(std::span<const std::uint8_t> bytes, scan::FileRecord& record,
                      const budget::Budget& budget) {
  auto header = decode::read_header(bytes, kGeneralOutputLimit, decode::Format::jpeg);
  if (!header) {
    record.decode_ok = false;
    return;
  }
  fill_size(record, *header);
  const std::uint64_t estimate = jpeg_decode_estimate(header->width, header->height, header->progressive);
  if (estimate >= kJpegEstimateLimit) {
    record.decode_ok = record.ends_with_eoi;  // too large to decode: nothing else is known
    return;
  }
  // The same figure goes to the budget and to the decoder's options, so the memory reserved and
  // the memory allowed agree.
  const std::uint64_t allowed = estimate + 4 * kMiB;
  // Declared before the decoded image and therefore destroyed after it: the share stays held while
  // the fingerprints are computed and until the pixels are freed.
  budget::Grant share = decode_grant(budget, allowed);
  decode::Options options{allowed, jpeg_scale_eighths(header->width, header->height), false};
  auto decoded = decode::decode(bytes, options, decode::Format::jpeg);
  if (!decoded) {
    record.decode_ok = false;
    return;
  }
  // A JPEG without its end marker can still decode; it then gets its fingerprints, but not a true
  // verdict.
  record.decode_ok = record.ends_with_eoi;
  store(record, decoded->image, jpeg_quant_sum(bytes));
}

void decode_general_path(std::span<const std::uint8_t> bytes, scan::FileRecord& record,
                         const budget::Budget& budget) {
  auto header = decode::read_header(bytes, kGeneralOutputLimit);
  if (!header) {
    record.decode_ok = false;
    return;
  }
  fill_size(record, *header);
  const std::uint64_t output = decode::output_bytes(*header);
  // The size is already on the record here, so a picture too large to decode still has its width
  // and height.
  if (output > kGeneralOutputLimit) return;  // not decoded for size: decode_ok stays absent
  budget::Grant share = decode_grant(budget, output + output / 2);
  decode::Options options{std::max(2 * output, 16 * kMiB), 8, false};
  auto decoded = decode::decode(bytes, options, header->format);
  if (!decoded) {
    record.decode_ok = false;
    return;
  }
  record.decode_ok = true;
  // Zero is also what jpeg_quant_sum gives when it finds no table, so it reads as "no sum" in the
  // signature.
  store(record, decoded->image, 0);
}

}  // namespace

unsigned jpeg_scale_eighths(std::uint32_t width, std::uint32_t height) {
  // The steps keep the longer side at 256 or more after a reduced decode, with fractions rounded
  // up: 2041 at 1/8, 1021 at 2/8 and 511 at 4/8 each give 256. The hash fits the image into a 256
  // box, so a reduced decode never has to be enlarged for it. Raising a threshold's scale step
  // without this check would change stored hashes.
  if (width > 2040 || height > 2040) return 1;
  if (width > 1020 || height > 1020) return 2;
  if (width < 511 && height < 511) return 8;
  return 4;
}

std::uint64_t jpeg_decode_estimate(std::uint32_t width, std::uint32_t height, bool progressive) {
  const unsigned scale = jpeg_scale_eighths(width, height);
  const std::uint64_t w = std::min<std::uint32_t>(decode::scaled_side(width, scale), 65535);
  const std::uint64_t h = std::min<std::uint32_t>(decode::scaled_side(height, scale), 65535);
  // A 4000 x 3000 frame decodes at 1/8 to 500 x 375, which costs 1,500,000 bytes. If it is
  // progressive, the full frame adds 96,000,000, because its coefficients are held at full size
  // whatever the output scale.
  std::uint64_t estimate = 8 * w * h;
  if (progressive) estimate += 8 * std::uint64_t{width} * height;
  return estimate;
}

void decode_photo(std::span<const std::uint8_t> bytes, scan::FileRecord& record,
                  const budget::Budget& budget) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8)
    decode_jpeg_path(bytes, record, budget);
  else
    decode_general_path(bytes, record, budget);
}

std::array<std::uint8_t, kPerceptualHashBytes> perceptual_hash(const decode::Image& image) {
  std::array<std::uint8_t, kPerceptualHashBytes> out{};
  if (image.width == 0 || image.height == 0) return out;
  const decode::Image grey = resample::to_gray8(fit(image, kHashBox));
  // Seventeen columns give sixteen comparisons between neighbours in each row, so 16 rows fill
  // exactly 256 bits.
  const decode::Image small = resample::lanczos3_gray8(grey, 17, 16);
  for (unsigned y = 0, k = 0; y < 16; ++y) {
    for (unsigned x = 0; x < 16; ++x, ++k) {
      // At y = 1, x = 2, k is 18, which sets mask 0x20 in byte 2. Equal neighbours leave the bit
      // at 0, so a flat image hashes to all zeros.
      if (small.data[y * 17 + x] < small.data[y * 17 + x + 1]) out[k / 8] |= static_cast<std::uint8_t>(0x80 >> (k % 8));
    }
  }
  return out;
}

std::uint16_t jpeg_quant_sum(std::span<const std::uint8_t> b) {
  if (b.size() < 6 || b[0] != 0xFF || b[1] != 0xD8) return 0;
  std::uint64_t p = 2;
  // A marker and its length take four bytes. Each step below moves p by no more than the bytes
  // that remain, so the unsigned subtraction cannot wrap.
  while (b.size() - p >= 4) {
    if (b[p] != 0xFF) return 0;
    const std::uint8_t m = b[p + 1];
    if (m == 0xFF) { ++p; continue; }                                   // fill byte
    // These markers stand alone and have no length field, so reading one would misplace the walk.
    if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) { p += 2; continue; }
    if (m == 0xD9 || m == 0xDA) return 0;
    const std::uint64_t len = std::uint64_t{b[p + 2]} << 8 | b[p + 3];
    // The length counts its own two bytes, so less than 2 is malformed, and more than what remains
    // would run past the buffer.
    if (len < 2 || len > b.size() - p - 2) return 0;
    if (m == 0xDB) {
      const std::uint64_t end = p + 2 + len;
      // One segment can hold several tables back to back, so table 0 need not be the first.
      for (std::uint64_t q = p + 4; q < end;) {
        const unsigned precision = b[q] >> 4, number = b[q] & 15;
        const std::uint64_t size = precision == 0 ? 64 : 128;
        // q is below end, so the subtraction cannot wrap; a table cut short by its segment ends
        // the walk before its entries are read.
        if (size > end - q - 1) return 0;
        if (number == 0) {
          std::uint64_t sum = 0;
          for (unsigned i = 0; i < 64; ++i)
            sum += precision == 0 ? b[q + 1 + i] : (std::uint64_t{b[q + 1 + 2 * i]} << 8 | b[q + 2 + 2 * i]);
          // Sixty-four entries of 16 sum to 1024 and give 256. Tables of 8-bit entries reach at
          // most 4080, so the cap matters only for 16-bit ones.
          return static_cast<std::uint16_t>(std::min<std::uint64_t>(sum / 4, 65535));
        }
        q += 1 + size;
      }
    }
    p += 2 + len;
  }
  return 0;
}

std::array<std::uint8_t, kSignatureBytes> capture_signature(const decode::Image& image,
                                                             const scan::FileRecord& record,
                                                             std::uint16_t quant_sum) {
  std::array<std::uint8_t, kSignatureBytes> out{};
  const bool shrink = std::uint64_t{image.width} * image.height > kSignatureShrinkAbove;
  decode::Image grey = shrink ? resample::to_gray8(fit(image, kSignatureBox)) : resample::to_gray8(image);
  const std::uint32_t orientation = record.orientation.value_or(1);
  // Turning the image after it is shrunk and grey moves fewer bytes, and it lays the grid over the
  // picture as displayed.
  grey = decode::apply_orientation(std::move(grey), orientation);
  // The JPEG path decodes at a reduced scale, so the image's own sides may be smaller than the
  // photo's; they serve only when the record has none.
  std::uint32_t w = record.width.value_or(image.width), h = record.height.value_or(image.height);
  if (orientation >= 5 && orientation <= 8) std::swap(w, h);
  // Byte 0 is the version, 1 to 4 the width, 5 to 8 the height, 9 and 10 the sum, and 11 to 1034
  // the grid by rows; cell i = 2, j = 1 is byte 45.
  out[0] = 1;
  put_u32le(&out[1], w);
  put_u32le(&out[5], h);
  out[9] = static_cast<std::uint8_t>(quant_sum & 0xFF);
  out[10] = static_cast<std::uint8_t>(quant_sum >> 8);
  if (grey.width == 0 || grey.height == 0) return out;
  for (std::uint32_t j = 0; j < kGrid; ++j) {
    const auto [y0, y1] = band(j, grey.height);
    for (std::uint32_t i = 0; i < kGrid; ++i) {
      const auto [x0, x1] = band(i, grey.width);
      out[11 + j * kGrid + i] = cell_mean(grey, x0, x1, y0, y1);
    }
  }
  return out;
}

std::optional<std::string> capture_id(const CaptureTexts& exif, const scan::FileRecord& record) {
  const auto make = cleaned(record.make), model = cleaned(record.model);
  const auto dto = cleaned(exif.date_time_original), subsec = cleaned(exif.sub_sec_time_original);
  const auto unique = cleaned(exif.image_unique_id), live = cleaned(record.live_photo_id);
  const auto serial = cleaned(record.serial);
  // DateTimeOriginal counts whole seconds, so with the camera alone it cannot tell the shots of a
  // burst apart; one finer text is required.
  if (!dto || (!make && !model) || (!subsec && !unique && !live)) return std::nullopt;
  // An offset of zero is hashed as "0" and so differs from a missing one.
  const std::optional<std::string> offset =
      record.exif_tz_min ? std::optional<std::string>(std::to_string(*record.exif_tz_min)) : std::nullopt;
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  const std::uint8_t zero = 0;
  auto item = [&](const std::optional<std::string>& s) {
    if (s) blake3_hasher_update(&hasher, s->data(), s->size());
    // The zero byte keeps items apart: make "AB" with model "C" hashes differently from make "A"
    // with model "BC". A missing item still adds its byte, so later ones keep their position.
    blake3_hasher_update(&hasher, &zero, 1);
  };
  item(std::string("lu-capture-1"));
  // The order is part of the id; changing it would make new ids differ from stored ones.
  for (const auto* s : {&make, &model, &dto, &subsec, &offset, &serial, &unique, &live}) item(*s);
  std::uint8_t digest[16];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  return hex;
}

std::optional<std::string> capture_id(const ParsedExif& exif, const scan::FileRecord& record) {
  CaptureTexts texts{exif_text(exif, tag::kDateTimeOriginal, IfdContext::exif),
                     exif_text(exif, tag::kSubSecTimeOriginal, IfdContext::exif),
                     exif_text(exif, tag::kImageUniqueId, IfdContext::exif)};
  return capture_id(texts, record);
}

}  // namespace lu::signature
