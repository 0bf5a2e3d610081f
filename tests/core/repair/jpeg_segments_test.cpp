// The segment walker, the head facts and the TIFF primitives: the walker's rules and its
// six errors, facts from little- and big-endian blocks, damaged EXIF giving absent facts,
// and hostile IFD counts and offsets that must never read outside the block.
#include <gtest/gtest.h>

#include <string>

#include "core/repair/jpeg.hpp"
#include "support/media_fixtures.hpp"

namespace lu::jpeg {
namespace {

using test::ByteString;
using test::TiffBuilder;

ByteView view(const ByteString& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

ByteString seg(std::uint8_t marker, const ByteString& payload) {
  return ByteString{'\xFF', static_cast<char>(marker)} + test::be16(static_cast<std::uint16_t>(payload.size() + 2)) +
         payload;
}
const ByteString kSoi{"\xFF\xD8", 2};
const ByteString kSos = ByteString("\xFF\xDA", 2) + test::be16(8) + ByteString(6, '\x01') + "scan";

TEST(JpegWalk, ErrorsAndShapes) {
  struct Case {
    const char* name;
    ByteString file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"three bytes", ByteString("\xFF\xD8\xFF", 3), "no SOI"},
      {"starts with EOI", ByteString("\xFF\xD9\xFF\xDA", 4), "no SOI"},
      {"fill bytes run to the end", kSoi + ByteString("\xFF\xFF\xFF", 3), "cut off"},
      {"length cut", kSoi + ByteString("\xFF\xE1\x00", 3), "cut off"},
      {"length 0", kSoi + ByteString("\xFF\xE1\x00\x00", 4) + kSos, "segment length"},
      {"length 1", kSoi + ByteString("\xFF\xE1\x00\x01", 4) + kSos, "segment length"},
      {"length past the end", kSoi + ByteString("\xFF\xE1\x01\x00", 4) + "ab", "segment length"},
      {"stray FF00", kSoi + ByteString("\xFF\x00", 2) + kSos, "stray 0xFF00"},
      {"EOI before SOS", kSoi + ByteString("\xFF\xD9\x00\x00", 4), "EOI before SOS"},
      {"no marker where one must start", kSoi + "x" + kSos, "bad marker"},
      {"ends after a segment", kSoi + seg(0xE0, "JFIF"), "bad marker"},
  };
  for (const auto& c : cases) {
    auto w = walk_segments(view(c.file));
    ASSERT_FALSE(w.has_value()) << c.name;
    EXPECT_EQ(w.error(), c.error) << c.name;
  }
}

TEST(JpegWalk, SegmentsOffsetsFillBytesAndRestartMarkers) {
  auto direct = walk_segments(view(kSoi + kSos));
  ASSERT_TRUE(direct.has_value());
  EXPECT_TRUE(direct->segments.empty());
  EXPECT_EQ(direct->sos_offset, 2u);

  const ByteString app1 = ByteString("\xFF\xFF\xFF", 3) + seg(0xE1, "abc").substr(1);
  const ByteString file = kSoi + app1 + ByteString("\xFF\xD3", 2) + seg(0xDB, "q") + kSos + "\xFF\xD9";
  auto w = walk_segments(view(file));
  ASSERT_TRUE(w.has_value()) << w.error();
  ASSERT_EQ(w->segments.size(), 3u);
  EXPECT_EQ(w->segments[0].marker_offset, 2u);  // the first fill byte
  EXPECT_EQ(w->segments[0].marker, 0xE1);
  EXPECT_EQ(w->segments[0].payload_start, 2u + 6);  // fill bytes, code, length
  EXPECT_EQ(w->segments[0].end, 2u + app1.size());
  EXPECT_EQ(w->segments[1].marker, 0xD3);  // RST3: stand-alone, no payload
  EXPECT_EQ(w->segments[1].payload_start, w->segments[1].end);
  EXPECT_EQ(w->segments[1].end, w->segments[1].marker_offset + 2);
  EXPECT_EQ(w->sos_offset, file.size() - kSos.size() - 2);
}

ByteString jpeg_with(const std::vector<ByteString>& segments) {
  ByteString f = kSoi;
  for (const auto& s : segments) f += s;
  return f + kSos + "\xFF\xD9";
}

ByteString exif_seg(const ByteString& tiff) { return seg(0xE1, ByteString("Exif\0\0", 6) + tiff); }

TEST(JpegHeadFacts, SameFactsFromEitherByteOrder) {
  for (bool big : {false, true}) {
    const ByteString tiff = TiffBuilder(big)
                                .ascii(TiffBuilder::ifd0, 270, "  a caption  ")
                                .ascii_raw(TiffBuilder::exif, 36867, ByteString("2019:07:14 15:02:11\0\0  ", 23))
                                .ascii(TiffBuilder::exif, 36868, "2019:07:14 15:02:12")
                                .ascii(TiffBuilder::exif, 36881, "+02:00")
                                .rationals(TiffBuilder::gps, 2, {{52, 1}, {22, 1}, {0, 1}})
                                .rationals(TiffBuilder::gps, 4, {{4, 1}, {53, 1}, {0, 1}})
                                .build();
    auto f = read_head_facts(view(jpeg_with({seg(0xE0, "JFIF"), exif_seg(tiff)})));
    ASSERT_TRUE(f.has_value()) << f.error();
    EXPECT_EQ(f->date_time_original, "2019:07:14 15:02:11") << big;
    EXPECT_EQ(f->date_time_digitized, "2019:07:14 15:02:12");
    EXPECT_EQ(f->offset_time_original, "+02:00");
    EXPECT_EQ(f->image_description, "a caption");
    EXPECT_TRUE(f->has_gps);
    EXPECT_FALSE(f->has_xmp);
  }
}

TEST(JpegHeadFacts, AbsentFactsAndXmpAnywhere) {
  // A date stored as UNDEFINED is no date; latitude without longitude is no position.
  const ByteString odd = TiffBuilder(false)
                             .undefined(TiffBuilder::exif, 36867, "2019:07:14 15:02:11")
                             .rationals(TiffBuilder::gps, 2, {{52, 1}, {22, 1}, {0, 1}})
                             .build();
  auto f = read_head_facts(view(jpeg_with({exif_seg(odd)})));
  ASSERT_TRUE(f.has_value());
  EXPECT_FALSE(f->date_time_original);
  EXPECT_FALSE(f->has_gps);

  // Only the first EXIF segment counts; XMP after it still counts.
  const ByteString first = TiffBuilder(false).ascii(TiffBuilder::exif, 36867, "2001:01:01 00:00:00").build();
  const ByteString second = TiffBuilder(false).ascii(TiffBuilder::exif, 36867, "2002:02:02 00:00:00").build();
  const ByteString xmp = seg(0xE1, ByteString("http://ns.adobe.com/xap/1.0/\0", 29) + "<x/>");
  f = read_head_facts(view(jpeg_with({exif_seg(first), exif_seg(second), xmp})));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->date_time_original, "2001:01:01 00:00:00");
  EXPECT_TRUE(f->has_xmp);

  const ByteString extended = seg(0xE1, ByteString("http://ns.adobe.com/xmp/extension/\0", 35) + "x");
  EXPECT_TRUE(read_head_facts(view(jpeg_with({extended})))->has_xmp);
  // A signature cut short is no packet.
  EXPECT_FALSE(read_head_facts(view(jpeg_with({seg(0xE1, "http://ns.adobe.com/xap/1.0/")})))->has_xmp);

  // An APP1 of exactly the EXIF signature (an empty block), or garbage after it: no facts.
  for (const ByteString& block : {ByteString(), ByteString("MM\0*\0\0\0\x08", 8), ByteString("IIxx", 4)}) {
    auto g = read_head_facts(view(jpeg_with({exif_seg(block)})));
    ASSERT_TRUE(g.has_value());
    EXPECT_FALSE(g->date_time_original || g->image_description || g->has_gps);
  }
  EXPECT_EQ(read_head_facts(view(ByteString("\xFF\xD8\x00", 3))).error(), "no SOI");
}

std::vector<std::uint8_t> le_block(std::initializer_list<int> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(JpegTiff, HostileCountsAndOffsetsStayInside) {
  // IFD0 at 8 claims 0xFFFF entries in a 20-byte block: unreadable, header refused.
  auto big_count = le_block({'I', 'I', 0x2A, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(parse_tiff_header(big_count));
  // IFD0 offset 0xFFFFFFF0: offset + size must not wrap.
  auto far = le_block({'I', 'I', 0x2A, 0, 0xF0, 0xFF, 0xFF, 0xFF});
  EXPECT_FALSE(parse_tiff_header(far));
  EXPECT_FALSE(read_ifd(TiffBlock{far, false}, 0xFFFFFFFFFFFFFFF0ull));

  // One entry: tag 270, ASCII, count 0xFFFFFFFF at offset 0xFFFFFFF0 -> no value.
  std::vector<std::uint8_t> b = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x0E, 0x01, 2, 0,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  auto block = parse_tiff_header(b);
  ASSERT_TRUE(block);
  EXPECT_FALSE(read_tag_value(*block, 8, 270));
  // RATIONAL x 0x20000000 = 2^32 bytes: no wrap to a small size.
  b[12] = 5;
  b[14] = 0x00, b[15] = 0x00, b[16] = 0x00, b[17] = 0x20;
  b[18] = 8, b[19] = 0, b[20] = 0, b[21] = 0;
  EXPECT_FALSE(read_tag_value(*parse_tiff_header(b), 8, 270));
  // An unknown type has size 0: an empty value, not a read.
  b[12] = 99;
  auto v = read_tag_value(*parse_tiff_header(b), 8, 270);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->bytes.empty());
  // A pointer to an unreadable sub-IFD gives none.
  b[10] = 0x69, b[11] = 0x87, b[12] = 4, b[14] = 1, b[15] = 0, b[16] = 0, b[17] = 0, b[18] = 0xF0;
  EXPECT_FALSE(sub_ifd_offset(*parse_tiff_header(b), kExifIfdPointer));
}

TEST(JpegTiff, InlineValuesAndTypeSizes) {
  const ByteString tiff = TiffBuilder(true).ascii(TiffBuilder::ifd0, 270, "ab").shorts(TiffBuilder::ifd0, 274, {6}).build();
  auto block = parse_tiff_header(view(tiff));
  ASSERT_TRUE(block && block->big_endian);
  EXPECT_EQ(read_ascii_tag(*block, ifd0_offset(*block), 270), "ab");
  auto v = read_tag_value(*block, ifd0_offset(*block), 274);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, 3);
  EXPECT_EQ(get_u16(v->bytes.data(), true), 6);
  EXPECT_FALSE(read_ascii_tag(*block, ifd0_offset(*block), 274));  // not ASCII
  const std::uint32_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0};
  for (std::uint16_t t = 0; t < 14; ++t) EXPECT_EQ(type_size(t), sizes[t]) << t;
}

}  // namespace
}  // namespace lu::jpeg
