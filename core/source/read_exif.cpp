/*
 * Finds the EXIF block in a JPEG, TIFF, PNG, WebP or HEIF file and reads its tag directories.
 * parse_exif lets find_exif_block choose the container by its leading bytes, then TiffParser reads
 * the main directory and the EXIF and GPS directories it points to. The stored values are views
 * into the block, so the bytes must outlive the ParsedExif. The accessors decode a value only when
 * asked, in the byte order stored with it.
 */
#include "core/source/read_exif.hpp"

#include <cstring>

#include "core/image/read_bytes.hpp"

namespace lu::read {

namespace {

// Bytes per value of each TIFF type (13 is the IFD pointer type); 0 for unknown types.
std::uint64_t type_size(std::uint16_t type) {
  switch (type) {
    case kByte: case kAscii: case kSByte: case kUndefined: return 1;
    case kShort: case kSShort: return 2;
    case kLong: case kSLong: case kFloat: case 13: return 4;
    case kRational: case kSRational: case kDouble: return 8;
    default: return 0;
  }
}

// Offsets inside TIFF data count from its first byte, so the span must begin at the byte-order
// mark.
class TiffParser {
 public:
  explicit TiffParser(std::span<const std::uint8_t> tiff) : in_(tiff) {}

  std::optional<ParsedExif> run() {
    // Eight bytes hold the order mark, the number 42 and the first directory's offset, which is
    // why the offset can be dereferenced unchecked below.
    if (in_.size() < 8) return std::nullopt;
    if (in_[0] == 'I' && in_[1] == 'I') big_ = false;
    else if (in_[0] == 'M' && in_[1] == 'M') big_ = true;
    else return std::nullopt;
    if (u16(2) != 42) return std::nullopt;
    ParsedExif out;
    if (!read_ifd(*u32(4), IfdContext::tiff, out)) return std::nullopt;
    // The results of both reads are ignored, so a broken sub-directory does not cost the main
    // tags. Pointers are taken from the main directory only, so directories cannot form a loop.
    if (auto p = pointer(out, tag::kExifIfd)) read_ifd(*p, IfdContext::exif, out);
    if (auto p = pointer(out, tag::kGpsIfd)) read_ifd(*p, IfdContext::gps, out);
    return out;
  }

 private:
  std::optional<std::uint16_t> u16(std::uint64_t at) const { return load_u16(in_, at, big_); }
  std::optional<std::uint32_t> u32(std::uint64_t at) const { return load_u32(in_, at, big_); }

  static std::optional<std::uint32_t> pointer(const ParsedExif& exif, std::uint16_t t) {
    const ExifValue* v = exif.get(t, IfdContext::tiff);
    // A count of at least one of either type guarantees the four bytes read next.
    if (!v || (v->type != kLong && v->type != 13) || v->count < 1) return std::nullopt;
    return load_u32(v->data, 0, v->big_endian);
  }

  // Reads the entries of one IFD that lie whole inside the bytes. False when not even
  // its entry count can be read.
  bool read_ifd(std::uint64_t at, IfdContext ctx, ParsedExif& out) const {
    auto count = u16(at);
    if (!count) return false;
    for (std::uint64_t i = 0; i < *count; ++i) {
      std::uint64_t e = at + 2 + 12 * i;
      // Entries past the end are given up, while those already read stay.
      if (e + 12 > in_.size()) break;
      std::uint16_t t = *u16(e), type = *u16(e + 2);
      std::uint32_t n = *u32(e + 4);
      // The product is taken in 64 bits: a count near the 32-bit limit times 8 would wrap in 32
      // bits and pass the range check.
      std::uint64_t len = type_size(type) * static_cast<std::uint64_t>(n);
      if (type_size(type) == 0) continue;
      // Values of up to four bytes sit in the entry itself. Three shorts need 6 bytes, so their
      // entry holds an offset instead.
      std::uint64_t off = len <= 4 ? e + 8 : *u32(e + 8);
      // Testing the offset first keeps the subtraction from wrapping below zero.
      if (off > in_.size() || len > in_.size() - off) continue;  // value outside the block
      out.put(t, ctx, ExifValue{type, n, in_.subspan(off, len), big_});
    }
    return true;
  }

  std::span<const std::uint8_t> in_;
  bool big_ = false;
};

std::optional<std::span<const std::uint8_t>> jpeg_exif(std::span<const std::uint8_t> b) {
  std::uint64_t p = 2;
  while (p + 4 <= b.size()) {
    if (b[p] != 0xFF) return std::nullopt;
    std::uint8_t m = b[p + 1];
    // Repeated FF bytes are padding before a marker, so only one byte is skipped.
    if (m == 0xFF) { ++p; continue; }
    // These markers stand alone, without a length field.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) { p += 2; continue; }
    // The search stops at the image data or the end marker.
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    // The length includes its own two bytes: 10 means 8 bytes of payload, with the next marker at
    // p + 12.
    std::uint64_t len = *load_u16(b, p + 2, true);
    if (len < 2 || p + 2 + len > b.size()) return std::nullopt;
    auto seg = b.subspan(p + 4, len - 2);
    // XMP uses the same marker, so the prefix decides.
    if (m == 0xE1 && seg.size() >= 6 && std::memcmp(seg.data(), "Exif\0\0", 6) == 0)
      return seg.subspan(6);
    p += 2 + len;
  }
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> png_exif(std::span<const std::uint8_t> b) {
  std::uint64_t p = 8;
  // Each chunk adds 12 bytes to its data for length, type and checksum; 20 bytes of data put the
  // next chunk at p + 32. The checksum is not verified.
  while (p + 12 <= b.size()) {
    std::uint64_t len = *load_u32(b, p, true);
    if (len > 0x7FFFFFFF || p + 12 + len > b.size()) return std::nullopt;
    if (std::memcmp(b.data() + p + 4, "eXIf", 4) == 0) return b.subspan(p + 8, len);
    if (std::memcmp(b.data() + p + 4, "IEND", 4) == 0) return std::nullopt;
    p += 12 + len;
  }
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> webp_exif(std::span<const std::uint8_t> b) {
  std::uint64_t p = 12;
  while (p + 8 <= b.size()) {
    std::uint64_t len = *load_u32(b, p + 4, false);
    if (p + 8 + len > b.size()) return std::nullopt;
    if (std::memcmp(b.data() + p, "EXIF", 4) == 0) {
      auto d = b.subspan(p + 8, len);
      // Some writers keep the JPEG APP1 prefix in the chunk.
      if (d.size() >= 6 && std::memcmp(d.data(), "Exif\0\0", 6) == 0) d = d.subspan(6);
      return d;
    }
    // Chunks are padded to an even length, so 7 bytes of data advance by 16.
    p += 8 + len + (len & 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> heif_exif(std::span<const std::uint8_t> b);

// Relies on the data holding the full count of values, which read_ifd checks before storing one.
std::optional<std::uint32_t> ExifValue::first_uint() const {
  if (count < 1) return std::nullopt;
  switch (type) {
    case kByte: return data[0];
    case kShort: return load_u16(data, 0, big_endian);
    case kLong: return load_u32(data, 0, big_endian);
    default: return std::nullopt;
  }
}

std::optional<Rational> ExifValue::rational(std::uint32_t i) const {
  if (type != kRational || i >= count) return std::nullopt;
  // Each pair takes 8 bytes, numerator first, so index 2 starts at byte 16.
  return Rational{*load_u32(data, 8ull * i, big_endian), *load_u32(data, 8ull * i + 4, big_endian)};
}

// Splits at NUL characters: "a", NUL, "b", NUL gives two texts with no empty one at the end,
// though two NULs in a row give an empty text between. A missing final NUL is accepted.
std::vector<std::string_view> ExifValue::strings() const {
  std::vector<std::string_view> out;
  if (type != kAscii) return out;
  std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t nul = all.find('\0', start);
    if (nul == std::string_view::npos) {
      out.push_back(all.substr(start));
      break;
    }
    out.push_back(all.substr(start, nul - start));
    start = nul + 1;
  }
  return out;
}

const ExifValue* ParsedExif::get(std::uint16_t t, IfdContext ctx) const {
  // The context fills the upper 16 bits, so the same tag number in two directories gets two keys.
  auto it = tags_.find((static_cast<std::uint32_t>(ctx) << 16) | t);
  return it == tags_.end() ? nullptr : &it->second;
}

void ParsedExif::put(std::uint16_t t, IfdContext ctx, ExifValue v) {
  // emplace does not overwrite, so the first of duplicate tags wins.
  tags_.emplace((static_cast<std::uint32_t>(ctx) << 16) | t, v);
}

std::optional<std::span<const std::uint8_t>> find_exif_block(std::span<const std::uint8_t> b) {
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) return jpeg_exif(b);
  if (b.size() >= 4 && (std::memcmp(b.data(), "II*\0", 4) == 0 || std::memcmp(b.data(), "MM\0*", 4) == 0))
    return b;
  if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return png_exif(b);
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return webp_exif(b);
  if (b.size() >= 8 && std::memcmp(b.data() + 4, "ftyp", 4) == 0) return heif_exif(b);
  return std::nullopt;
}

std::optional<ParsedExif> parse_tiff(std::span<const std::uint8_t> tiff) { return TiffParser(tiff).run(); }

std::optional<ParsedExif> parse_exif(std::span<const std::uint8_t> bytes) {
  auto block = find_exif_block(bytes);
  if (!block) return std::nullopt;
  return parse_tiff(*block);
}

}  // namespace lu::read
