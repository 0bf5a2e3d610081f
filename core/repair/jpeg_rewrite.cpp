/*
 * Puts dates, a description, a GPS position and an XMP packet into a JPEG held in memory.
 * rewrite_head walks the segments, copies the old TIFF block or starts an empty one, turns the
 * values into entry lists and has apply_tiff_tags write the Exif and GPS IFDs before IFD0, which
 * points to them. The helpers share one growing byte vector and a byte-order flag, so positions
 * are passed on as offsets, not pointers. The finished segments are spliced into a copy of the
 * file, and check_media_unchanged compares the two before the result is returned.
 */
#include "core/repair/jpeg_rewrite.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace lu::jpeg {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The negated test sends NaN to 0 along with the negatives. Both ends are clamped because casting
// a double outside the 32-bit range is undefined behaviour.
std::uint32_t clamp_u32(double x) {
  if (!(x >= 0)) return 0;
  return x >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(x);
}

// Type 2 is TIFF ASCII, whose count includes the closing NUL: "N" gets count 2 and the bytes 'N',
// 0, which still fit inline.
NewEntry ascii_entry(std::uint16_t tag, const std::string& text) {
  NewEntry e{tag, 2, static_cast<std::uint32_t>(text.size() + 1), Bytes(text.begin(), text.end())};
  e.value.push_back(0);
  return e;
}

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// TIFF wants values and IFDs to begin at even offsets, so this runs before each append to the
// block.
void pad_even(Bytes& block) {
  if (block.size() % 2 != 0) block.push_back(0);
}

// An APP1 segment: FF E1, the 16-bit length (payload + 2), the signature, the body.
Bytes app1(std::string_view signature, ByteView body) {
  const std::uint64_t len = 2 + signature.size() + body.size();
  Bytes seg{0xFF, kApp1, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
  append(seg, signature);
  append(seg, body);
  return seg;
}

// The value field of an entry to write: inline when it fits 4 bytes, else over the old
// value when that has the same tag, type and size and lies inside the block, else
// appended at an even offset. None when the block would pass 32-bit offsets.
std::optional<std::array<std::uint8_t, 4>> place_value(Bytes& block, bool be, const std::vector<IfdEntry>& old,
                                                       const NewEntry& e) {
  std::array<std::uint8_t, 4> field{0, 0, 0, 0};
  if (e.value.size() <= 4) {
    std::copy(e.value.begin(), e.value.end(), field.begin());
    return field;
  }
  for (const auto& o : old) {
    if (o.tag != e.tag) continue;
    // For a value over 4 bytes the field holds its offset in the block, not the value itself.
    const std::uint64_t at = get_u32(o.value, be);
    const std::uint64_t size = std::uint64_t{type_size(o.type)} * o.count;
    // An offset of 7 or less would overwrite the 8-byte TIFF header. The size is compared with
    // what is left after the offset, so a huge offset cannot wrap the sum.
    if (o.type == e.type && size == e.value.size() && at > 7 && at <= block.size() && size <= block.size() - at) {
      std::copy(e.value.begin(), e.value.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
      // The old offset is copied as raw bytes, since it is already in the block's byte order.
      std::copy(o.value, o.value + 4, field.begin());
      return field;
    }
    break;  // only the first entry with the tag counts
  }
  pad_even(block);
  if (block.size() + e.value.size() > UINT32_MAX) return std::nullopt;
  put_u32(field.data(), static_cast<std::uint32_t>(block.size()), be);
  block.insert(block.end(), e.value.begin(), e.value.end());
  return field;
}

// One IFD entry is 12 bytes: tag, type, count and the 4-byte value field. The field is copied as
// it stands because place_value or read_ifd left it in the block's byte order.
void put_entry(std::uint8_t* p, const IfdEntry& e, bool be) {
  put_u16(p, e.tag, be);
  put_u16(p + 2, e.type, be);
  put_u32(p + 4, e.count, be);
  std::memcpy(p + 8, e.value, 4);
}

// Writes the list into the IFD behind `pointer_tag` and adds the pointer to IFD0's list
// when the IFD is new or moved.
bool write_sub_ifd(Bytes& block, bool be, std::uint16_t pointer_tag, const std::vector<NewEntry>& list,
                   const std::vector<NewEntry>& created, std::vector<NewEntry>& ifd0) {
  // With no values to write, no IFD is made just to hold the `created` companions.
  if (list.empty()) return true;
  // A pointer to an IFD that cannot be read counts as no pointer, so a new IFD is made and the
  // pointer is replaced.
  auto old = sub_ifd_offset(TiffBlock{block, be}, pointer_tag);
  std::vector<NewEntry> entries = list;
  if (!old) entries.insert(entries.end(), created.begin(), created.end());
  auto now = write_ifd(block, be, old, entries);
  if (!now) return false;
  // An IFD that stayed where it was is still reached by its old pointer. Otherwise the new offset
  // joins the IFD0 list as a LONG, which is why IFD0 has to be written last.
  if (!old || *old != *now) {
    NewEntry ptr{pointer_tag, 4, 1, Bytes(4)};
    put_u32(ptr.value.data(), *now, be);
    ifd0.push_back(std::move(ptr));
  }
  return true;
}

// The explicit length of 4 keeps the NUL in the signature; a view built from the bare literal
// would end before it.
bool is_mpf(ByteView file, const JpegSegment& s) {
  return s.marker == kApp2 && starts_with(payload(file, s), std::string_view("MPF\0", 4));
}

}  // namespace

Bytes empty_tiff() { return {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}; }

Bytes encode_rationals(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values, bool be) {
  Bytes out(values.size() * 8);
  for (std::size_t i = 0; i < values.size(); ++i) {
    put_u32(out.data() + 8 * i, values[i].first, be);
    put_u32(out.data() + 8 * i + 4, values[i].second, be);
  }
  return out;
}

// Drops the sign, which build_entries stores as a hemisphere letter. For -33.8675 the degrees are
// 33, the rest times 60 is 52.05, so the minutes are 52, and 0.05 x 60 x 10000 gives 30000/10000,
// or 3 seconds.
std::vector<std::pair<std::uint32_t, std::uint32_t>> gps_rationals(double v) {
  const double a = std::fabs(v);
  const double degrees = std::floor(a);
  const double m = (a - degrees) * 60.0;
  const double minutes = std::floor(m);
  const double seconds = std::round((m - minutes) * 60.0 * 10000.0);
  return {{clamp_u32(degrees), 1}, {clamp_u32(minutes), 1}, {clamp_u32(seconds), 10000}};
}

EntryLists build_entries(const enrich::ExifValues& v, bool be) {
  EntryLists l;
  if (v.image_description) l.ifd0.push_back(ascii_entry(270, *v.image_description));
  if (v.date_time_original) l.exif.push_back(ascii_entry(36867, *v.date_time_original));
  if (v.date_time_digitized) l.exif.push_back(ascii_entry(36868, *v.date_time_digitized));
  if (v.offset_time_original) l.exif.push_back(ascii_entry(36881, *v.offset_time_original));
  if (v.gps) {
    const auto& g = *v.gps;
    l.gps.push_back({0, 1, 4, {2, 3, 0, 0}});
    l.gps.push_back(ascii_entry(1, g.lat < 0 ? "S" : "N"));
    l.gps.push_back({2, 5, 3, encode_rationals(gps_rationals(g.lat), be)});
    l.gps.push_back(ascii_entry(3, g.lon < 0 ? "W" : "E"));
    l.gps.push_back({4, 5, 3, encode_rationals(gps_rationals(g.lon), be)});
    // An infinite or NaN altitude is left out while the position is still written. The sign goes
    // into its own tag: -12.5 m becomes reference 1 (below sea level) and 1250/100.
    if (g.alt && std::isfinite(*g.alt)) {
      l.gps.push_back({5, 1, 1, {static_cast<std::uint8_t>(*g.alt < 0 ? 1 : 0)}});
      const double n = std::round(std::fabs(*g.alt) * 100.0);
      l.gps.push_back({6, 5, 1, encode_rationals({{clamp_u32(n), 100}}, be)});
    }
  }
  return l;
}

PictureFacts picture_facts(ByteView file, const SegmentWalk& walk) {
  PictureFacts f;
  for (const auto& s : walk.segments) {
    const ByteView p = payload(file, s);
    // The frame headers are C0 to CF without C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // conditioning), which share the range but hold no size.
    const bool sof = s.marker >= 0xC0 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 && s.marker != 0xCC;
    // The payload starts with one precision byte, then the height and the width, both big-endian
    // whatever the EXIF byte order. The first frame header wins.
    if (sof && p.size() >= 5 && !f.width) {
      f.height = get_u16(p.data() + 1, true);
      f.width = get_u16(p.data() + 3, true);
    }
    // The density is taken from a JFIF segment only when it comes first. Twelve bytes cover the
    // signature, the version, the unit at 7 and the two densities at 8 and 10.
    if (&s == &walk.segments.front() && s.marker == kApp0 && p.size() >= 12 &&
        starts_with(p, std::string_view("JFIF\0", 5))) {
      f.density_unit = p[7];
      f.x_density = get_u16(p.data() + 8, true);
      f.y_density = get_u16(p.data() + 10, true);
    }
  }
  return f;
}

std::vector<NewEntry> new_exif_ifd_tags(const PictureFacts& picture, bool be) {
  std::vector<NewEntry> out{
      {0x9000, 7, 4, {'0', '2', '3', '2'}},  // ExifVersion
      {0x9101, 7, 4, {1, 2, 3, 0}},          // ComponentsConfiguration: Y, Cb, Cr
      {0xA000, 7, 4, {'0', '1', '0', '0'}},  // FlashpixVersion
  };
  NewEntry color{0xA001, 3, 1, Bytes(2)};  // ColorSpace: uncalibrated, claiming no profile
  put_u16(color.value.data(), 0xFFFF, be);
  out.push_back(std::move(color));
  // Both dimensions are written as LONG, so the 16-bit frame sizes are widened to 4 bytes.
  if (picture.width && picture.height) {
    for (auto [tag, v] : {std::pair<std::uint16_t, std::uint16_t>{0xA002, *picture.width}, {0xA003, *picture.height}}) {
      NewEntry dim{tag, 4, 1, Bytes(4)};
      put_u32(dim.value.data(), v, be);
      out.push_back(std::move(dim));
    }
  }
  return out;
}

std::vector<NewEntry> new_ifd0_tags(const PictureFacts& picture, bool be) {
  // A zero density or an unknown unit discards the JFIF values as a set. With unit 1 and 300 x 300
  // the result is unit 2 and 300/1 twice; with either density 0 it is 72 per inch.
  const bool known = picture.density_unit <= 2 && picture.x_density > 0 && picture.y_density > 0;
  const std::uint16_t unit = known ? picture.density_unit + 1 : 2;  // EXIF: 1 none, 2 inch, 3 cm
  const std::uint32_t x = known ? picture.x_density : 72, y = known ? picture.y_density : 72;
  NewEntry res_unit{0x0128, 3, 1, Bytes(2)}, positioning{0x0213, 3, 1, Bytes(2)};
  put_u16(res_unit.value.data(), unit, be);
  put_u16(positioning.value.data(), 1, be);
  return {{0x011A, 5, 1, encode_rationals({{x, 1}}, be)}, {0x011B, 5, 1, encode_rationals({{y, 1}}, be)},
          std::move(res_unit), std::move(positioning)};
}

// TIFF asks for ascending tags. Stability matters for duplicates: lookups take the first entry
// with a tag, so the first one has to stay first.
void sort_ifd_entries(std::vector<IfdEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
}

// Replaces entries that exist and adds those that do not. If no tag is new, the IFD keeps its size
// and is rewritten on the spot; one new tag makes it 12 bytes longer, so the whole IFD is written
// again at the end of the block and the caller must update whatever points to it.
std::optional<std::uint32_t> write_ifd(Bytes& block, bool be, std::optional<std::uint32_t> offset,
                                       const std::vector<NewEntry>& entries) {
  Ifd ifd;
  bool fresh = !offset;
  if (offset) {
    // read_ifd copies the entries out, so they survive the reallocation that a growing block can
    // cause.
    auto read = read_ifd(TiffBlock{block, be}, *offset);
    if (!read) return std::nullopt;
    ifd = std::move(*read);
  }
  // place_value looks for reusable space in this snapshot, as the loop changes ifd.entries while
  // it runs.
  const std::vector<IfdEntry> old = ifd.entries;
  for (const auto& e : entries) {
    auto field = place_value(block, be, old, e);
    if (!field) return std::nullopt;
    IfdEntry entry{e.tag, e.type, e.count, {}};
    std::copy(field->begin(), field->end(), entry.value);
    auto same = std::find_if(ifd.entries.begin(), ifd.entries.end(), [&](const IfdEntry& o) { return o.tag == e.tag; });
    if (same != ifd.entries.end()) {
      *same = entry;
    } else {
      ifd.entries.push_back(entry);
      fresh = true;
    }
  }
  if (!fresh) {
    // block.data() is fetched here, after the values are placed, because placing them may have
    // moved the buffer. The entry count and the next-IFD offset are already in place.
    for (std::size_t k = 0; k < ifd.entries.size(); ++k) put_entry(block.data() + *offset + 2 + 12 * k, ifd.entries[k], be);
    return *offset;
  }
  sort_ifd_entries(ifd.entries);
  pad_even(block);
  const std::uint64_t at = block.size();
  // The count field has 16 bits and offsets have 32. Three entries take 2 + 36 + 4 = 42 bytes.
  if (ifd.entries.size() > 0xFFFF || at + 2 + 12 * ifd.entries.size() + 4 > UINT32_MAX) return std::nullopt;
  block.resize(at + 2 + 12 * ifd.entries.size() + 4);
  put_u16(block.data() + at, static_cast<std::uint16_t>(ifd.entries.size()), be);
  for (std::size_t k = 0; k < ifd.entries.size(); ++k) put_entry(block.data() + at + 2 + 12 * k, ifd.entries[k], be);
  // Carrying over the old next-IFD offset keeps a following IFD, such as the thumbnail's,
  // reachable after the move.
  put_u32(block.data() + at + 2 + 12 * ifd.entries.size(), ifd.next, be);
  return static_cast<std::uint32_t>(at);
}

// Takes the lists by value because the sub-IFD calls add their pointers to lists.ifd0, which the
// last step then writes. On false the block may already be partly changed, so it must be thrown
// away.
bool apply_tiff_tags(Bytes& block, bool be, EntryLists lists) {
  if (!write_sub_ifd(block, be, kExifIfdPointer, lists.exif, lists.exif_created, lists.ifd0)) return false;
  if (!write_sub_ifd(block, be, kGpsIfdPointer, lists.gps, {}, lists.ifd0)) return false;
  if (lists.ifd0.empty()) return true;
  const std::uint32_t old = ifd0_offset(TiffBlock{block, be});
  auto now = write_ifd(block, be, old, lists.ifd0);
  if (!now) return false;
  // Bytes 4 to 7 of the TIFF header hold the offset of IFD0.
  if (*now != old) put_u32(block.data() + 4, *now, be);
  return true;
}

std::expected<Rewritten, std::string> rewrite_head(ByteView file, const enrich::ExifValues& values) {
  auto walk = walk_segments(file);
  if (!walk) return std::unexpected(walk.error());
  const JpegSegment* old_exif = nullptr;
  bool has_xmp = false;
  for (const auto& s : walk->segments) {
    // Only the first EXIF segment is replaced; a later one is copied along with the rest of the
    // file.
    if (!old_exif && is_exif_app1(file, s)) old_exif = &s;
    if (is_xmp_app1(file, s)) has_xmp = true;
  }
  Rewritten out;
  out.head.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(walk->sos_offset));

  Bytes block;
  bool be = false;
  if (old_exif) {
    auto tiff = parse_tiff_header(payload(file, *old_exif).subspan(kExifSignature.size()));
    if (!tiff) return std::unexpected(std::string(kUnreadableExif));
    block.assign(tiff->bytes.begin(), tiff->bytes.end());
    be = tiff->big_endian;
  } else {
    block = empty_tiff();
  }
  EntryLists lists = build_entries(values, be);
  const PictureFacts picture = picture_facts(file, *walk);
  lists.exif_created = new_exif_ifd_tags(picture, be);
  // exif_created does not count here, since companion tags alone are no reason to write. The test
  // also has to come before the required IFD0 tags are added, or it would not be true for a file
  // without EXIF.
  const bool no_tags = lists.ifd0.empty() && lists.exif.empty() && lists.gps.empty();
  // A block made here gets the IFD0 tags that every EXIF block must hold.
  if (!old_exif && !no_tags) {
    auto required = new_ifd0_tags(picture, be);
    lists.ifd0.insert(lists.ifd0.begin(), required.begin(), required.end());
  }
  const bool add_xmp = values.xmp_packet && !has_xmp;
  if (no_tags && !add_xmp) {
    out.bytes.assign(file.begin(), file.end());
    return out;
  }
  // When only XMP is added, the old EXIF block is still written out again, because the splice
  // below cuts its segment from the file.
  const bool emit_exif = !no_tags || old_exif;
  if (!no_tags && !apply_tiff_tags(block, be, std::move(lists))) return std::unexpected(std::string(kUnreadableIfd));
  // Both limits must be checked before app1, which stores just 16 bits of the length: 65527 bytes
  // plus the 2 length bytes leave 6 for the signature within 65535.
  if (block.size() > kMaxExifBlock) return std::unexpected(std::string(kExifTooLarge));
  if (add_xmp && values.xmp_packet->size() > kMaxXmpPacket) return std::unexpected(std::string(kXmpTooLarge));

  Bytes inserted;
  if (emit_exif) inserted = app1(kExifSignature, block);
  if (add_xmp) {
    const auto& p = *values.xmp_packet;
    append(inserted, app1(kXmpSignature, ByteView(reinterpret_cast<const std::uint8_t*>(p.data()), p.size())));
  }
  // The new segments take the old EXIF segment's place; without one they follow a
  // leading APP0 (JFIF wants to stay first), else SOI.
  std::uint64_t at = 2, resume = 2;
  // The bytes from `at` up to `resume` are dropped. For a plain insertion the two are equal and
  // nothing is lost.
  if (old_exif) {
    at = old_exif->marker_offset;
    resume = old_exif->end;
  } else if (!walk->segments.empty() && walk->segments.front().marker == kApp0) {
    at = resume = walk->segments.front().end;
  }
  // A multi-picture index counts offsets from itself to the images after the primary
  // one; a size change between the two would break them.
  for (const auto& s : walk->segments)
    if (is_mpf(file, s) && s.marker_offset < at) return std::unexpected(std::string(kMpfBeforeInsert));

  out.bytes.reserve(std::max<std::uint64_t>(file.size() + 1024, file.size() + inserted.size()));
  out.bytes.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
  append(out.bytes, inserted);
  append(out.bytes, file.subspan(resume));
  if (auto same = check_media_unchanged(file, out.bytes); !same) return std::unexpected(same.error());
  return out;
}

// The slice starts at the first 0xFF of the marker, so fill bytes before the marker code are
// compared too.
std::optional<ByteView> next_media_segment(ByteView file, const SegmentWalk& walk, std::size_t& index) {
  while (index < walk.segments.size()) {
    const auto& s = walk.segments[index++];
    if (is_exif_app1(file, s) || is_xmp_app1(file, s)) continue;
    return file.subspan(s.marker_offset, s.end - s.marker_offset);
  }
  return std::nullopt;
}

std::expected<void, std::string> check_media_unchanged(ByteView a, ByteView b) {
  auto wa = walk_segments(a);
  if (!wa) return std::unexpected(wa.error());
  auto wb = walk_segments(b);
  if (!wb) return std::unexpected(wb.error());
  // Runs from the SOS marker to the end of the file, so anything after the scans is compared as
  // well.
  const ByteView sa = a.subspan(wa->sos_offset), sb = b.subspan(wb->sos_offset);
  if (sa.size() != sb.size() || !std::equal(sa.begin(), sa.end(), sb.begin()))
    return std::unexpected(std::string(kScanDiffers));
  std::size_t ia = 0, ib = 0;
  // Steps through both files in parallel, with EXIF and XMP left out on each side. Both must run
  // out together: an extra, missing or reordered segment is a difference.
  for (;;) {
    auto x = next_media_segment(a, *wa, ia);
    auto y = next_media_segment(b, *wb, ib);
    if (!x && !y) return {};
    if (!x || !y || x->size() != y->size() || !std::equal(x->begin(), x->end(), y->begin()))
      return std::unexpected(std::string(kSegmentDiffers));
  }
}

}  // namespace lu::jpeg
