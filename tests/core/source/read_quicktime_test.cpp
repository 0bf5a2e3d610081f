// ISO boxes and QuickTime keys; the JPEG marker walk and XMP marks.
#include <gtest/gtest.h>

#include "core/image/read_jpeg_markers.hpp"
#include "core/source/read_quicktime.hpp"
#include "core/source/read_xmp.hpp"
#include "support/media_fixtures.hpp"

namespace lu::read {
namespace {

using test::ByteString;

std::span<const std::uint8_t> bytes_of(const ByteString& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::uint32_t kMac = 2082844800u;

TEST(Quicktime, ChildBoxesSizes) {
  ByteString b = test::box("abcd", "xy") + test::be32(1) + "long" + test::be64(20) + "1234" +
                 test::be32(0) + "rest" + "tail";
  auto boxes = child_boxes(bytes_of(b));
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_TRUE(boxes[0].is("abcd"));
  EXPECT_EQ(boxes[0].payload.size(), 2u);
  EXPECT_TRUE(boxes[1].is("long"));
  EXPECT_EQ(boxes[1].payload.size(), 4u);
  EXPECT_TRUE(boxes[2].is("rest"));
  EXPECT_EQ(boxes[2].payload.size(), 4u);
  // A size below its header or past the end ends the list.
  EXPECT_EQ(child_boxes(bytes_of(test::box("ok  ", "") + test::be32(4) + "bad ")).size(), 1u);
  EXPECT_EQ(child_boxes(bytes_of(test::be32(100) + "long")).size(), 0u);
  EXPECT_EQ(child_boxes(bytes_of(test::be32(1) + "huge" + test::be64(~0ull))).size(), 0u);
}

TEST(Quicktime, KeysAndDates) {
  struct Case {
    std::optional<std::uint32_t> mvhd;
    std::vector<std::pair<std::string, std::string>> keys;
    std::optional<std::string> date;
    std::optional<std::int32_t> tz;
  };
  const Case cases[] = {
      {1619956991u + kMac, {}, "2021-05-02 12:03:11", std::nullopt},
      {0, {}, std::nullopt, std::nullopt},                                      // 0: none
      {631152000u - 1 + kMac, {}, std::nullopt, std::nullopt},                  // 1989: too early
      {std::nullopt, {{"com.apple.quicktime.creationdate", "2021-05-02T14:03:11+0200"}}, "2021-05-02 12:03:11", 120},
      {std::nullopt, {{"com.apple.quicktime.creationdate", "2021-05-02T14:03:11-05:00"}}, "2021-05-02 19:03:11", -300},
      {std::nullopt, {{"com.apple.quicktime.creationdate", "2021-05-02T14:03:11"}}, std::nullopt, std::nullopt},
      {1619956991u + kMac, {{"com.apple.quicktime.creationdate", "2020-01-01T00:00:00+0100"}}, "2021-05-02 12:03:11", 60},
  };
  for (const auto& c : cases) {
    scan::FileRecord r;
    quicktime_keys(bytes_of(test::moov_payload(c.mvhd, c.keys)), r);
    EXPECT_EQ(r.qt_date, c.date) << c.mvhd.value_or(0);
    EXPECT_EQ(r.qt_tz_min, c.tz) << c.mvhd.value_or(0);
  }
  scan::FileRecord r;
  r.make = "Canon";  // EXIF wins
  quicktime_keys(bytes_of(test::moov_payload(std::nullopt, {{"com.apple.quicktime.make", "Apple"},
                                                            {"com.apple.quicktime.model", "iPhone 12"},
                                                            {"com.apple.quicktime.content.identifier", "ID-1"}})),
                 r);
  EXPECT_EQ(r.make, "Canon");
  EXPECT_EQ(r.model, "iPhone 12");
  EXPECT_EQ(r.live_photo_id, "ID-1");
}

TEST(Quicktime, MoovInMemoryMustLieWholeInHeadOrTail) {
  ByteString moov = test::box("moov", test::moov_payload(1619956991u + kMac, {}));
  ByteString ftyp = test::box("ftyp", ByteString("qt  ") + test::be32(0));
  ByteString file = ftyp + test::box("mdat", ByteString(1000, 'x')) + moov;
  auto all = bytes_of(file);
  auto found = moov_in_memory(all, {}, file.size(), file.size());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), moov.size() - 8);
  // Head and tail with a gap in between: the moov sits whole in the tail.
  std::size_t tail_at = file.size() - moov.size() - 20;
  EXPECT_TRUE(moov_in_memory(all.first(ftyp.size() + 8), all.subspan(tail_at), tail_at, file.size()));
  // Its header is in the tail but its payload runs past what was kept.
  EXPECT_FALSE(moov_in_memory(all.first(ftyp.size() + 8), all.subspan(tail_at, 40), tail_at, file.size()));
  // Hostile: a box of 64-bit size that would wrap around.
  ByteString wrap = ftyp + test::be32(1) + "mdat" + test::be64(~0ull - 4) + moov;
  EXPECT_FALSE(moov_in_memory(bytes_of(wrap), {}, wrap.size(), wrap.size()));
}

// A "moov" box with an empty payload (found by fuzzing: the reader once copied its zero
// bytes from a null pointer). Every walk finds it and reads nothing from it.
TEST(Quicktime, EmptyMoovPayloadIsFoundWithoutCopying) {
  const std::uint8_t repro[] = {0x00, 0x00, 0x00, 0x08, 0x6d, 0x6f, 0x6f, 0x76, 0x10, 0x00, 0x00, 0x09,
                                0x6d, 0x6f, 0x6d, 0x6f, 0xed, 0x93, 0x00, 0x6f, 0x00, 0x00, 0x00, 0x6f};
  std::span<const std::uint8_t> bytes(repro);
  for (std::size_t head : {std::size_t{0}, std::size_t{8}, bytes.size()}) {
    MemoryReader reader(bytes);
    auto found = find_moov(reader, 0, bytes.size(), bytes.first(head));
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_EQ(found->status, MoovSearch::Status::found) << head;
    EXPECT_TRUE(found->payload.empty());
  }
  auto in_memory = moov_in_memory(bytes, {}, bytes.size(), bytes.size());
  ASSERT_TRUE(in_memory);
  EXPECT_TRUE(in_memory->empty());
  scan::FileRecord r;
  quicktime_keys(*in_memory, r);
  EXPECT_FALSE(r.qt_date);
}

TEST(Quicktime, JpegMarkerWalk) {
  ByteString jpeg = test::make_jpeg();
  JpegEnd e = jpeg_end(bytes_of(jpeg));
  EXPECT_TRUE(e.found);
  EXPECT_EQ(e.offset, jpeg.size() - 2);
  EXPECT_FALSE(e.mpf);
  ByteString icc = "\xFF\xE2" + test::be16(2 + 12) + ByteString("ICC_PROFILE\0", 12);
  ByteString mpf = "\xFF\xE2" + test::be16(2 + 4) + ByteString("MPF\0", 4);
  EXPECT_FALSE(jpeg_end(bytes_of(jpeg.substr(0, 2) + icc + jpeg.substr(2))).mpf);
  JpegEnd m = jpeg_end(bytes_of(jpeg.substr(0, 2) + mpf + jpeg.substr(2)));
  EXPECT_TRUE(m.mpf);
  EXPECT_TRUE(m.found);
  // Cut anywhere before the end marker: not found, never a read past the bytes.
  for (std::size_t cut = 0; cut + 2 < jpeg.size(); ++cut) EXPECT_FALSE(jpeg_end(bytes_of(jpeg.substr(0, cut))).found);
  // Fill bytes, restart markers and stuffed bytes in the scan data are stepped over.
  ByteString hand = ByteString("\xFF\xD8\xFF\xFF\xFF\xDA", 6) + test::be16(2) + ByteString("\x12\xFF\x00\x34\xFF\xD3\x56\xFF\xFF\xD9", 10);
  JpegEnd h = jpeg_end(bytes_of(hand));
  EXPECT_TRUE(h.found);
  EXPECT_EQ(h.offset, hand.size() - 2);
}

TEST(Quicktime, XmpMarks) {
  struct Case { ByteString head; std::optional<std::string> payload, burst; };
  const Case cases[] = {
      {"<x:xmpmeta GCamera:MotionPhoto=\"1\"/></x:xmpmeta>", "motion_photo", std::nullopt},
      {"<x:xmpmeta GCamera:MotionPhoto=\"0\"/></x:xmpmeta>", "motion_photo", std::nullopt},
      {"<x:xmpmeta MicroVideoOffset=\"12\"/></x:xmpmeta>", "motion_photo", std::nullopt},
      {"<x:xmpmeta a/></x:xmpmeta> MicroVideoOffset", std::nullopt, std::nullopt},  // after the packet
      {"<x:xmpmeta BurstUUID=\"U1\" BurstID=\"B2\"/>", std::nullopt, "B2"},
      {"<x:xmpmeta BurstUUID=\"\"/>", std::nullopt, ""},
      {"<x:xmpmeta BurstUUID=\"open", std::nullopt, std::nullopt},
      {"MicroVideo", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    scan::FileRecord r;
    apply_xmp(bytes_of(c.head), r);
    EXPECT_EQ(r.embedded_payload, c.payload) << c.head;
    EXPECT_EQ(r.burst_id, c.burst) << c.head;
  }
}

// A JPEG's XMP is looked for in its metadata segments only: a packet's text that the
// compressed picture happens to hold is not one. A JPEG whose segments do not walk, and
// every other format, are searched whole.
TEST(Quicktime, XmpInAJpegIsTakenFromBeforeItsFirstScan) {
  const ByteString packet = "<x:xmpmeta GCamera:MotionPhoto=\"1\"/></x:xmpmeta>";
  const ByteString app1 = ByteString("\xFF\xE1", 2) + test::be16(std::uint16_t(2 + packet.size())) + packet;
  const ByteString sos = ByteString("\xFF\xDA", 2) + test::be16(2);
  const ByteString soi("\xFF\xD8", 2), eoi("\xFF\xD9", 2);
  struct Case {
    const char* what;
    ByteString file;
    bool found;
  } cases[] = {
      {"in APP1", soi + app1 + sos + ByteString("\x12\x34", 2) + eoi, true},
      {"in the scan data", soi + sos + packet + eoi, false},
      {"after a fill byte and a restart marker", soi + ByteString("\xFF\xFF\xD0", 3) + app1 + sos + eoi, true},
      {"segments that do not walk", soi + ByteString("\x00\x00", 2) + packet, true},
      {"not a JPEG", ByteString("\x89PNG\r\n\x1a\n", 8) + packet, true},
  };
  for (const auto& c : cases) {
    scan::FileRecord r;
    apply_xmp(bytes_of(c.file), r);
    EXPECT_EQ(r.embedded_payload.has_value(), c.found) << c.what;
  }
}

}  // namespace
}  // namespace lu::read
