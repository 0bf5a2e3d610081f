/*
 * Splits the part of a JPEG before its scan data into segments and reads facts from them.
 * walk_segments does the bounds checks and records positions, the signature tests pick out EXIF
 * and XMP segments, and read_head_facts combines these with the TIFF readers.
 */
#include <cstring>

#include "core/repair/jpeg.hpp"

namespace lu::jpeg {

namespace {

// TEM and RST0 to RST7 have no length field, so reading one would misplace every later segment.
bool stand_alone(std::uint8_t code) { return code == 0x01 || (code >= 0xD0 && code <= 0xD7); }

}  // namespace

std::expected<SegmentWalk, std::string> walk_segments(ByteView b) {
  const std::uint64_t n = b.size();
  if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::unexpected("no SOI");
  SegmentWalk walk;
  std::uint64_t pos = 2;
  for (;;) {
    // `pos` is inside the file here: it starts at 2 with at least 4 bytes, and the end of the loop
    // rejects a `next` past the last byte.
    if (b[pos] != 0xFF) return std::unexpected("bad marker");
    std::uint64_t m = pos;
    while (m < n && b[m] == 0xFF) ++m;
    if (m >= n) return std::unexpected("cut off");
    const std::uint8_t code = b[m];
    if (code == 0x00) return std::unexpected("stray 0xFF00");
    if (code == 0xD9) return std::unexpected("EOI before SOS");
    if (code == 0xDA) {
      walk.sos_offset = pos;
      return walk;
    }
    std::uint64_t next = 0;
    if (stand_alone(code)) {
      walk.segments.push_back({pos, m + 1, m + 1, code});
      next = m + 1;
    } else {
      if (n - (m + 1) < 2) return std::unexpected("cut off");
      // The length counts its own two bytes. With the code at 3 and a length of 16, the segment
      // ends at 20 and its payload is bytes 6 to 19.
      const std::uint64_t len = (std::uint64_t{b[m + 1]} << 8) | b[m + 2];
      if (len < 2) return std::unexpected("segment length");
      const std::uint64_t end = m + 1 + len;
      if (end > n) return std::unexpected("segment length");
      walk.segments.push_back({pos, m + 3, end, code});
      next = end;
    }
    // A segment that ends exactly with the file is refused too, as SOS must still follow.
    if (next >= n) return std::unexpected("bad marker");
    pos = next;
  }
}

ByteView payload(ByteView file, const JpegSegment& s) {
  // Bad bounds give an empty view, which then fails the signature tests.
  if (s.payload_start > s.end || s.end > file.size()) return {};
  return file.subspan(s.payload_start, s.end - s.payload_start);
}

bool starts_with(ByteView p, std::string_view signature) {
  return p.size() >= signature.size() && std::memcmp(p.data(), signature.data(), signature.size()) == 0;
}

bool is_exif_app1(ByteView file, const JpegSegment& s) {
  return s.marker == kApp1 && starts_with(payload(file, s), kExifSignature);
}

bool is_xmp_app1(ByteView file, const JpegSegment& s) {
  if (s.marker != kApp1) return false;
  const ByteView p = payload(file, s);
  return starts_with(p, kXmpSignature) || starts_with(p, kExtendedXmpSignature);
}

std::expected<JpegHeadFacts, std::string> read_head_facts(ByteView file) {
  auto walk = walk_segments(file);
  if (!walk) return std::unexpected(walk.error());
  JpegHeadFacts facts;
  const JpegSegment* exif = nullptr;
  for (const auto& s : walk->segments) {
    if (is_xmp_app1(file, s)) facts.has_xmp = true;
    if (!exif && is_exif_app1(file, s)) exif = &s;
  }
  if (!exif) return facts;
  auto block = parse_tiff_header(payload(file, *exif).subspan(kExifSignature.size()));
  // Unreadable EXIF is no error here; the XMP fact is still returned.
  if (!block) return facts;
  if (auto e = sub_ifd_offset(*block, kExifIfdPointer)) {
    facts.date_time_original = read_ascii_tag(*block, *e, 36867);
    facts.date_time_digitized = read_ascii_tag(*block, *e, 36868);
    facts.offset_time_original = read_ascii_tag(*block, *e, 36881);
  }
  // Latitude (2) and longitude (4) must both be present.
  if (auto g = sub_ifd_offset(*block, kGpsIfdPointer))
    facts.has_gps = read_tag_value(*block, *g, 2).has_value() && read_tag_value(*block, *g, 4).has_value();
  facts.image_description = read_ascii_tag(*block, ifd0_offset(*block), 270);
  return facts;
}

}  // namespace lu::jpeg
