// The head rewrite's byte rules: the empty block, GPS rationals and the entry table, the
// insertion point, values written over old bytes or appended so nothing moves, APP1
// lengths at their limits, the MPF refusal, the unchanged-media check and the saved head.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/repair/jpeg_rewrite.hpp"
#include "support/media_fixtures.hpp"

namespace lu::jpeg {
namespace {

using test::ByteString;
using test::TiffBuilder;
using Bytes = std::vector<std::uint8_t>;

// The view borrows the string's bytes. A temporary passed straight into a call lives until that
// full expression ends, so results used afterwards must own their bytes, as the rewrite's output
// and saved head do.
ByteView view(const ByteString& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
Bytes bytes(const ByteString& s) { return {s.begin(), s.end()}; }

// The length field counts its own two bytes but not the marker: the 65-byte payload of kDqt gives
// 67, and the whole segment takes 69. A payload above 65533 bytes would wrap the 16-bit field.
ByteString seg(std::uint8_t marker, const ByteString& payload) {
  return ByteString{'\xFF', static_cast<char>(marker)} + test::be16(static_cast<std::uint16_t>(payload.size() + 2)) +
         payload;
}
const ByteString kSoi{"\xFF\xD8", 2};
// The length is spelled out because the literal holds NUL bytes, which would otherwise end the
// string early. With marker and length field the segment is 18 bytes, so what follows it in a file
// starts at offset 20.
const ByteString kJfif = seg(0xE0, ByteString("JFIF\0\x01\x01\x01\x00\x48\x00\x48\0\0", 14));
const ByteString kDqt = seg(0xDB, ByteString(65, '\x02'));
// A baseline frame header: 8-bit samples, height 48, width 64 and three components of three bytes
// each.
const ByteString kSof = seg(0xC0, ByteString("\x08\x00\x30\x00\x40\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 15));
// The scan header is followed by a few entropy-coded bytes and the end marker. Among them is a
// stuffed FF 00, which is data, so a reader must not take it for a marker.
const ByteString kScan = ByteString("\xFF\xDA", 2) + test::be16(12) + ByteString(10, '\x01') +
                         ByteString("\x12\x34\xFF\x00\x56\xFF\xD9", 7);
ByteString exif_seg(const ByteString& tiff) { return seg(0xE1, ByteString("Exif\0\0", 6) + tiff); }
// The given segments go between SOI and a fixed DQT, SOF and scan. That is why the marker lists
// expected below end in 0xDB, 0xC0; the walk reports SOS by its offset, not as a segment.
ByteString jpeg_with(const std::vector<ByteString>& segments) {
  ByteString f = kSoi;
  for (const auto& s : segments) f += s;
  return f + kDqt + kSof + kScan;
}

// The other fields stay unset, so a rewrite with these values has a single tag to place.
enrich::ExifValues date_only(const char* dto) {
  enrich::ExifValues v;
  v.date_time_original = dto;
  return v;
}

// The output's segments and its EXIF block.
struct Parsed {
  SegmentWalk walk;
  std::optional<TiffBlock> block;
  std::vector<std::uint8_t> markers;
};
Parsed parse(const Bytes& file) {
  auto w = walk_segments(file);
  EXPECT_TRUE(w.has_value());
  Parsed p{*w, std::nullopt, {}};
  for (const auto& s : p.walk.segments) {
    p.markers.push_back(s.marker);
    // Only the first EXIF segment is parsed, past its six-byte signature, while markers go on
    // collecting every segment in file order.
    if (!p.block && is_exif_app1(file, s)) p.block = parse_tiff_header(payload(file, s).subspan(6));
  }
  return p;
}

TEST(JpegRewrite, EmptyBlockAndGpsRationals) {
  // Little-endian mark, the number 42, and IFD0 at offset 8 with no entries and no next IFD: 8 + 2
  // + 4 = 14 bytes.
  EXPECT_EQ(empty_tiff(), (Bytes{0x49, 0x49, 0x2A, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  using R = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // The fraction 0.3798 times 60 is 22.788 minutes, and 0.788 times 60 is 47.28 seconds, stored as
  // 472800 over 10000.
  EXPECT_EQ(gps_rationals(52.3798), (R{{52, 1}, {22, 1}, {472800, 10000}}));
  // The sign is dropped here, since the hemisphere is written as a tag of its own.
  EXPECT_EQ(gps_rationals(-33.8568), (R{{33, 1}, {51, 1}, {244800, 10000}}));
  EXPECT_EQ(gps_rationals(0.0), (R{{0, 1}, {0, 1}, {0, 10000}}));
  EXPECT_EQ(gps_rationals(1e12)[0].first, 4294967295u);  // clamped
  // The flag selects big-endian. Numerator and denominator are each swapped as a 4-byte number,
  // but keep their order.
  EXPECT_EQ(encode_rationals({{1, 2}}, true), (Bytes{0, 0, 0, 1, 0, 0, 0, 2}));
  EXPECT_EQ(encode_rationals({{1, 2}}, false), (Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
}

TEST(JpegRewrite, EntryTable) {
  enrich::ExifValues v;
  v.image_description = "cap";
  v.date_time_original = "2019:07:14 15:02:11";
  v.date_time_digitized = "2019:07:14 15:02:11";
  v.offset_time_original = "+02:00";
  v.gps = enrich::GpsPoint{-33.8568, -0.5, -12.345};
  auto l = build_entries(v, false);
  ASSERT_EQ(l.ifd0.size(), 1u);
  EXPECT_EQ(l.ifd0[0].tag, 270);
  // An ASCII count includes the closing NUL: three letters give 4.
  EXPECT_EQ(l.ifd0[0].count, 4u);
  EXPECT_EQ(l.ifd0[0].value, (Bytes{'c', 'a', 'p', 0}));
  std::vector<std::uint16_t> exif_tags, gps_tags;
  for (auto& e : l.exif) exif_tags.push_back(e.tag);
  for (auto& e : l.gps) gps_tags.push_back(e.tag);
  // TIFF wants the entries of an IFD in ascending tag order, so the order is part of the
  // expectation.
  EXPECT_EQ(exif_tags, (std::vector<std::uint16_t>{36867, 36868, 36881}));
  // The GPS tags run from 0 to 6 without a gap, so in the checks below the index in the list
  // equals the tag number.
  EXPECT_EQ(gps_tags, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(l.gps[0].value, (Bytes{2, 3, 0, 0}));
  EXPECT_EQ(l.gps[1].value, (Bytes{'S', 0}));
  EXPECT_EQ(l.gps[3].value, (Bytes{'W', 0}));
  // The altitude itself is stored without a sign; a reference of 1 marks it as below sea level,
  // and -12.345 becomes 1235 over 100.
  EXPECT_EQ(l.gps[5].value, (Bytes{1}));
  EXPECT_EQ(l.gps[6].type, 5);
  EXPECT_EQ(l.gps[6].value, encode_rationals({{1235, 100}}, false));

  v.gps->alt.reset();
  // Altitude and its reference go together: dropping the value removes tags 5 and 6, and version,
  // latitude and longitude remain.
  EXPECT_EQ(build_entries(v, false).gps.size(), 5u);
  // A rational cannot hold these, so a non-finite altitude is treated as none and the position is
  // still written.
  for (double bad : {NAN, INFINITY}) {
    v.gps->alt = bad;
    EXPECT_EQ(build_entries(v, false).gps.size(), 5u);
  }
  // Positive values turn all three references round. They are made of single bytes, so the
  // big-endian table holds them in the same form.
  v.gps->lat = 10, v.gps->lon = 20, v.gps->alt = 3;
  l = build_entries(v, true);
  EXPECT_EQ(l.gps[1].value, (Bytes{'N', 0}));
  EXPECT_EQ(l.gps[3].value, (Bytes{'E', 0}));
  EXPECT_EQ(l.gps[5].value, (Bytes{0}));
}

TEST(JpegRewrite, InsertionPoint) {
  struct Case {
    const char* name;
    ByteString file;
    std::vector<std::uint8_t> markers;  // of the output's head
  };
  const ByteString exif = exif_seg(TiffBuilder(false).ascii(TiffBuilder::ifd0, 271, "Cam").build());
  // An existing EXIF segment is replaced where it stands. Without one, the new segment follows a
  // JFIF APP0 only if that comes directly after SOI; otherwise it goes right after SOI, even when
  // an APP0 comes later.
  const std::vector<Case> cases = {
      {"after JFIF", jpeg_with({kJfif}), {0xE0, 0xE1, 0xDB, 0xC0}},
      {"after SOI", jpeg_with({}), {0xE1, 0xDB, 0xC0}},
      {"after SOI before a later APP0", jpeg_with({seg(0xE2, "icc"), kJfif}), {0xE1, 0xE2, 0xE0, 0xDB, 0xC0}},
      {"in place of EXIF right after SOI", jpeg_with({exif, kJfif}), {0xE1, 0xE0, 0xDB, 0xC0}},
      {"in place of a later EXIF", jpeg_with({kJfif, seg(0xE2, "icc"), exif}), {0xE0, 0xE2, 0xE1, 0xDB, 0xC0}},
  };
  for (const auto& c : cases) {
    auto out = rewrite_head(view(c.file), date_only("2019:07:14 15:02:11"));
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error();
    auto p = parse(out->bytes);
    EXPECT_EQ(p.markers, c.markers) << c.name;
    ASSERT_TRUE(p.block) << c.name;
    // The date belongs in the Exif sub-IFD. Where the source had none, the rewrite must have made
    // one and linked it from IFD0 for this lookup to succeed.
    auto e = sub_ifd_offset(*p.block, kExifIfdPointer);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(read_ascii_tag(*p.block, *e, 36867), "2019:07:14 15:02:11") << c.name;
    // The saved head is the source up to SOS.
    const auto sos = walk_segments(view(c.file))->sos_offset;
    // The head is kept exactly as it was before the rewrite, including any EXIF segment that was
    // replaced.
    EXPECT_EQ(out->head, Bytes(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(sos))) << c.name;
  }
}

TEST(JpegRewrite, SameSizeValueWrittenOverOldBytesNothingMoves) {
  // Both byte orders run, since the value must be found and rewritten in a block of either kind.
  for (bool big : {false, true}) {
    const ByteString tiff = TiffBuilder(big)
                                .ascii(TiffBuilder::ifd0, 271, "Cam")
                                .ascii(TiffBuilder::exif, 36867, "2001:01:01 00:00:00")
                                .ascii(TiffBuilder::exif, 36881, "+00:00")
                                .build();
    const ByteString file = jpeg_with({kJfif, exif_seg(tiff)});
    // Old and new dates both take 19 characters and a NUL, 20 bytes, so the new one fits exactly
    // in the old one's place.
    auto out = rewrite_head(view(file), date_only("2019:07:14 15:02:11"));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->bytes.size(), file.size());  // the block did not grow
    const Bytes source = bytes(file);
    auto before = parse(source), after = parse(out->bytes);
    // Equal offsets show that neither table was moved; an equal file size alone would not.
    EXPECT_EQ(ifd0_offset(*after.block), ifd0_offset(*before.block));
    EXPECT_EQ(sub_ifd_offset(*after.block, kExifIfdPointer), sub_ifd_offset(*before.block, kExifIfdPointer));
    EXPECT_EQ(read_ascii_tag(*after.block, *sub_ifd_offset(*after.block, kExifIfdPointer), 36867),
              "2019:07:14 15:02:11");
  }
}

TEST(JpegRewrite, NewTagAppendsSortedIfdAndUpdatesPointersInPlace) {
  // The block has 36867 and 37510 but not 36881. Another entry makes the table 12 bytes longer,
  // which would run into whatever follows it, so the whole Exif IFD is written anew at the end.
  const ByteString tiff = TiffBuilder(false)
                              .ascii(TiffBuilder::ifd0, 271, "Cam")
                              .ascii(TiffBuilder::exif, 36867, "2001:01:01 00:00:00")
                              .ascii(TiffBuilder::exif, 37510, "comment")
                              .build();
  const ByteString file = jpeg_with({exif_seg(tiff)});
  const Bytes source = bytes(file);
  const auto before = parse(source);
  const auto old_exif = *sub_ifd_offset(*before.block, kExifIfdPointer);

  enrich::ExifValues v = date_only("2019:07:14 15:02:11");
  v.offset_time_original = "+02:00";
  auto out = rewrite_head(view(file), v);
  ASSERT_TRUE(out.has_value()) << out.error();
  auto after = parse(out->bytes);
  // IFD0 stays (its pointer entry was rewritten in place); the Exif IFD moved to the end.
  EXPECT_EQ(ifd0_offset(*after.block), ifd0_offset(*before.block));
  const auto new_exif = *sub_ifd_offset(*after.block, kExifIfdPointer);
  EXPECT_GT(new_exif, old_exif);
  // TIFF places an IFD on an even offset, so an odd end of the block needs a padding byte first.
  EXPECT_EQ(new_exif % 2, 0u);
  auto ifd = read_ifd(*after.block, new_exif);
  ASSERT_TRUE(ifd);
  std::vector<std::uint16_t> tags;
  for (auto& e : ifd->entries) tags.push_back(e.tag);
  // The new tag is merged between the two old ones, not put after them.
  EXPECT_EQ(tags, (std::vector<std::uint16_t>{36867, 36881, 37510}));
  // Eight bytes do not fit in an entry, so it holds an offset. Offsets count from the TIFF header,
  // which lets an entry move to another table without its value.
  EXPECT_EQ(read_ascii_tag(*after.block, new_exif, 37510), "comment");
  EXPECT_EQ(read_ascii_tag(*after.block, new_exif, 36881), "+02:00");
  // The old Exif IFD stays where it was, as unused bytes.
  const auto old_ifd = read_ifd(*before.block, old_exif);
  const auto left = read_ifd(*after.block, old_exif);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->entries.size(), old_ifd->entries.size());
  // Had 36881 been written into the old table, it would stand at this index.
  EXPECT_EQ(left->entries[1].tag, 37510);
}

TEST(JpegRewrite, MissingGpsPointerMovesIfd0AndKeepsTheOldAsUnusedBytes) {
  // IFD0 has no GPS pointer, so this time IFD0 itself needs another entry. It moves to the end of
  // the block, and the offset in the TIFF header is what changes.
  const ByteString tiff = TiffBuilder(true).ascii(TiffBuilder::ifd0, 271, "Cam").ascii(TiffBuilder::ifd0, 272, "M").build();
  const ByteString file = jpeg_with({exif_seg(tiff)});
  const Bytes source = bytes(file);
  const auto before = parse(source);
  enrich::ExifValues v;
  v.gps = enrich::GpsPoint{52.3798, 4.8997, std::nullopt};
  auto out = rewrite_head(view(file), v);
  ASSERT_TRUE(out.has_value()) << out.error();
  auto after = parse(out->bytes);
  EXPECT_NE(ifd0_offset(*after.block), ifd0_offset(*before.block));
  auto ifd0 = read_ifd(*after.block, ifd0_offset(*after.block));
  std::vector<std::uint16_t> tags;
  for (auto& e : ifd0->entries) tags.push_back(e.tag);
  // The pointer's tag number is higher than 271 and 272, so sorting puts it last.
  EXPECT_EQ(tags, (std::vector<std::uint16_t>{271, 272, kGpsIfdPointer}));
  // The old IFD0 is still there, untouched.
  auto old_ifd0 = read_ifd(*after.block, ifd0_offset(*before.block));
  ASSERT_TRUE(old_ifd0);
  EXPECT_EQ(old_ifd0->entries.size(), 2u);
  auto gps = sub_ifd_offset(*after.block, kGpsIfdPointer);
  ASSERT_TRUE(gps);
  auto lat = read_tag_value(*after.block, *gps, 2);
  ASSERT_TRUE(lat);
  // The rationals follow the byte order of the existing block, here big-endian; mixed orders would
  // make readers see wrong numbers.
  EXPECT_EQ(Bytes(lat->bytes.begin(), lat->bytes.end()), encode_rationals({{52, 1}, {22, 1}, {472800, 10000}}, true));
  // The position had no altitude, so not even its reference may be written.
  EXPECT_FALSE(read_tag_value(*after.block, *gps, 5));
}

TEST(JpegRewrite, TitleOnlyAndOwnXmp) {
  const ByteString exif = exif_seg(TiffBuilder(false).ascii(TiffBuilder::ifd0, 271, "Cam").build());
  enrich::ExifValues v;
  // Only the packet is set and no EXIF value, so the existing block has no reason to change.
  v.xmp_packet = "<x:xmpmeta/>";
  auto out = rewrite_head(view(jpeg_with({kJfif, exif})), v);
  ASSERT_TRUE(out.has_value()) << out.error();
  auto p = parse(out->bytes);
  EXPECT_EQ(p.markers, (std::vector<std::uint8_t>{0xE0, 0xE1, 0xE1, 0xDB, 0xC0}));
  // The EXIF segment is emitted again unchanged; the packet follows it.
  const ByteString file = jpeg_with({kJfif, exif});
  const Bytes exif_bytes = bytes(exif);
  // Offset 20, after SOI and the JFIF segment, is where the EXIF segment stood in the source.
  // Comparing it whole also covers its marker and length.
  EXPECT_TRUE(std::equal(exif_bytes.begin(), exif_bytes.end(),
                         out->bytes.begin() + static_cast<std::ptrdiff_t>(2 + kJfif.size())));
  // Both segments carry marker 0xE1, so the order is settled by the signature: index 0 is JFIF, 1
  // is EXIF and 2 is the packet.
  EXPECT_TRUE(is_xmp_app1(out->bytes, p.walk.segments[2]));

  // No EXIF at all: only the packet is inserted.
  out = rewrite_head(view(jpeg_with({kJfif})), v);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(parse(out->bytes).markers, (std::vector<std::uint8_t>{0xE0, 0xE1, 0xDB, 0xC0}));
  // A title that goes only into XMP must not bring an empty EXIF block with it.
  EXPECT_FALSE(parse(out->bytes).block);

  // A file with its own packet and only a title to write comes back unchanged.
  const ByteString own = jpeg_with({kJfif, seg(0xE1, ByteString("http://ns.adobe.com/xap/1.0/\0", 29) + "<x/>")});
  out = rewrite_head(view(own), v);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->bytes, bytes(own));
  // Nothing to write at all: an unchanged copy.
  EXPECT_EQ(rewrite_head(view(own), {})->bytes, bytes(own));
}

TEST(JpegRewrite, MpfBeforeTheInsertionPointIsRefused) {
  // An MPF index gives the places of the other images as distances from its own header. Bytes
  // added before it move the header and those images alike; bytes added after it, but before the
  // images, make the distances wrong.
  const ByteString mpf = seg(0xE2, ByteString("MPF\0MM\0*\0\0\0\x08", 12));
  const ByteString exif = exif_seg(TiffBuilder(false).ascii(TiffBuilder::ifd0, 271, "Cam").build());
  // The EXIF segment precedes the MPF, so its growth shifts both ends of each distance and the
  // rewrite may go on.
  EXPECT_TRUE(rewrite_head(view(jpeg_with({exif, mpf})), date_only("2019:07:14 15:02:11")).has_value());
  auto refused = rewrite_head(view(jpeg_with({mpf, exif})), date_only("2019:07:14 15:02:11"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kMpfBeforeInsert);
  // Without EXIF the insertion point is after APP0: an MPF after it is fine.
  EXPECT_TRUE(rewrite_head(view(jpeg_with({kJfif, mpf})), date_only("2019:07:14 15:02:11")).has_value());
}

// A block of exactly `size` bytes holding a 20-byte DateTimeOriginal (and padding in an
// UNDEFINED tag).
ByteString block_of_size(std::size_t size) {
  // The padding is the only part that varies, so the block's size follows it, apart from
  // alignment.
  auto build = [](std::size_t pad) {
    return TiffBuilder(false)
        .ascii(TiffBuilder::exif, 36867, "2001:01:01 00:00:00")
        .undefined(TiffBuilder::exif, 37500, ByteString(pad, 'm'))
        .build();
  };
  // What the block takes besides the padding. An even probe of 100 bytes brings no alignment byte
  // into the figure; the size asked for must exceed this by at least 2, or the unsigned
  // subtraction below would wrap.
  const std::size_t base = build(100).size() - 100;
  // Values sit at even offsets, so an odd size needs one trailing byte after them.
  for (std::size_t pad = size - base - 2; pad <= size - base + 2; ++pad) {
    auto b = build(pad);
    // Covers a size that alignment steps over: a block one byte short gets a trailing NUL that no
    // entry refers to.
    if (b.size() + 1 == size) b.push_back('\0');
    if (b.size() == size) return b;
  }
  ADD_FAILURE() << "no block of " << size << " bytes";
  return {};
}

TEST(JpegRewrite, App1LengthsAtTheirLimits) {
  // A full block takes a same-size date: the segment length is 0xFFFF.
  const ByteString full = jpeg_with({exif_seg(block_of_size(kMaxExifBlock))});
  auto out = rewrite_head(view(full), date_only("2019:07:14 15:02:11"));
  ASSERT_TRUE(out.has_value()) << out.error();
  // Offsets 0 to 3 hold SOI and the APP1 marker, so the length field is at 4 and 5. Its value
  // 65535 is 2 for itself, 6 for the signature and 65527 for the block.
  EXPECT_EQ(out->bytes[4], 0xFF);
  EXPECT_EQ(out->bytes[5], 0xFF);
  // A value that must be appended makes it grow past the limit: refused, not split.
  enrich::ExifValues grow = date_only("2019:07:14 15:02:11");
  // The block has no 36881, so its Exif IFD would have to be appended again, and there is no byte
  // left for it.
  grow.offset_time_original = "+02:00";
  EXPECT_EQ(rewrite_head(view(full), grow).error(), kExifTooLarge);

  const ByteString plain = jpeg_with({kJfif});
  enrich::ExifValues xmp;
  // The largest packet that fits: 65535 less the length field's 2 bytes and the 29-byte signature
  // leaves 65504.
  xmp.xmp_packet = std::string(kMaxXmpPacket, 'x');
  out = rewrite_head(view(plain), xmp);
  ASSERT_TRUE(out.has_value());
  // The packet's segment starts after SOI and the JFIF segment; its length field comes two bytes
  // later, behind the marker.
  const auto at = 2 + kJfif.size();
  EXPECT_EQ(out->bytes[at + 2], 0xFF);
  EXPECT_EQ(out->bytes[at + 3], 0xFF);
  // One byte more would need a length of 65536, which 16 bits cannot hold.
  xmp.xmp_packet->push_back('x');
  EXPECT_EQ(rewrite_head(view(plain), xmp).error(), kXmpTooLarge);
}

TEST(JpegRewrite, TrailingImagesAndRefusals) {
  // The literal is split before the letters because a and b are hex digits and would be read as
  // part of the escape. The start of a second image stands after the first one's end marker, as in
  // files that carry several pictures.
  const ByteString trailer = ByteString("\xFF\xD8\xFF\xE1\x00\x04" "ab", 8) + "second image";
  const ByteString file = jpeg_with({kJfif}) + trailer;
  auto out = rewrite_head(view(file), date_only("2019:07:14 15:02:11"));
  ASSERT_TRUE(out.has_value());
  const Bytes tail = bytes(trailer);
  // Compared from the end backwards, so the check does not depend on how many bytes were inserted
  // in the head.
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), out->bytes.rbegin()));

  // A segment must begin with FF, and here a zero follows SOI. The date is a mere filler, as the
  // refusal comes before anything is written.
  EXPECT_EQ(rewrite_head(view(ByteString("\xFF\xD8\x00\x00", 4)), date_only("x")).error(), "bad marker");
  // An EXIF segment without a valid TIFF header is refused, not replaced, so contents that cannot
  // be read are not lost.
  EXPECT_EQ(rewrite_head(view(jpeg_with({exif_seg("garbage!")})), date_only("x")).error(), kUnreadableExif);
}

TEST(JpegRewrite, MediaCheckSeesEveryNonMetadataByte) {
  const ByteString a = jpeg_with({kJfif});
  ByteString b = a;
  EXPECT_TRUE(check_media_unchanged(view(a), view(b)).has_value());
  // Counted from the end this is the 00 of the stuffed FF 00, inside the scan data and before the
  // end marker.
  b[b.size() - 4] ^= 1;  // a scan byte
  EXPECT_EQ(check_media_unchanged(view(a), view(b)).error(), kScanDiffers);
  // Starts from the clean copy again, so the next check sees one difference only and its error
  // must come from the segments.
  b = a;
  // Offset 30 lies in the DQT segment, which starts at 20 and whose payload starts at 24.
  b[2 + kJfif.size() + 10] ^= 1;  // a quantisation byte
  EXPECT_EQ(check_media_unchanged(view(a), view(b)).error(), kSegmentDiffers);
  // Dropping a segment is a difference; adding EXIF or XMP is not.
  EXPECT_EQ(check_media_unchanged(view(a), view(jpeg_with({}))).error(), kSegmentDiffers);
  // The EXIF content is no valid TIFF and the packet no XML, so the check must pass over such
  // segments by their kind without reading what they hold.
  const ByteString with_meta =
      jpeg_with({exif_seg("x"), kJfif, seg(0xE1, ByteString("http://ns.adobe.com/xap/1.0/\0", 29) + "p")});
  EXPECT_TRUE(check_media_unchanged(view(a), view(with_meta)).has_value());
}

}  // namespace
}  // namespace lu::jpeg
