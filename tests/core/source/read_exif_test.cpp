// The EXIF reader: containers, tags and their cleaning, checked against exiftool on the
// same files, plus the rules for dates, GPS, scanners, user comments and maker notes, and
// hostile blocks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

#include "core/source/read_exif.hpp"
#include "core/source/read.hpp"
#include "support/media_fixtures.hpp"
#include "support/tempdir.hpp"

namespace lu::read {
namespace {

using test::ByteString;
using test::TiffBuilder;

// The span only points into the string and owns nothing, so the string must outlive it. A
// temporary works as an argument because it lives until the end of the full expression.
std::span<const std::uint8_t> bytes_of(const ByteString& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs the reader's two steps, parse and then apply. A block that does not parse gives a default
// record, which looks the same as a block without the tags, so tests that care about the
// difference call parse_exif directly.
scan::FileRecord fields_of(const ByteString& file) {
  scan::FileRecord r;
  auto exif = parse_exif(bytes_of(file));
  if (exif) apply_exif(*exif, r);
  return r;
}

// What exiftool reads from a file, for the fields both readers produce.
struct Oracle {
  nlohmann::json j;
  bool has(const char* k) const { return j.contains(k); }
  std::optional<std::string> text(const char* k) const {
    if (!j.contains(k)) return std::nullopt;
    // exiftool's JSON writes a text tag that looks like a number without quotes, so a model of
    // "300" arrives as a number. Dumping it gives the text back, and the comparison stays between
    // strings.
    return j[k].is_string() ? j[k].get<std::string>() : j[k].dump();
  }
  std::optional<double> number(const char* k) const {
    if (!j.contains(k) || !j[k].is_number()) return std::nullopt;
    return j[k].get<double>();
  }
};

// The -n switch asks for raw numbers, so orientation comes as 6 and not as a phrase. The group
// names pin each tag to one IFD, which keeps a same-named tag elsewhere from answering. The
// Composite GPS values already have their hemisphere and altitude references applied as signs.
std::optional<Oracle> exiftool(const std::filesystem::path& p) {
  auto out = test::run_output(
      "exiftool -j -n -ExifIFD:DateTimeOriginal -ExifIFD:CreateDate -ExifIFD:OffsetTimeOriginal "
      "-ExifIFD:OffsetTime -IFD0:Make -IFD0:Model -IFD0:Orientation -ExifIFD:ExifImageWidth "
      "-ExifIFD:ExifImageHeight -Composite:GPSLatitude -Composite:GPSLongitude -Composite:GPSAltitude " +
      test::shell_quote(p.string()) + " 2>/dev/null");
  if (!out) return std::nullopt;
  // With exceptions turned off, broken or empty output gives a discarded value. That is not an
  // array, so the next check turns it into nullopt.
  auto j = nlohmann::json::parse(*out, nullptr, false);
  if (!j.is_array() || j.empty()) return std::nullopt;
  return Oracle{j[0]};
}

// "2019:07:04 18:22:05" as our stored form, when exiftool shows a real date-time.
std::optional<std::string> oracle_date(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  // This uses the reader's own date parser, so the comparison with exiftool checks which tag was
  // read and what text it held. The parsing rules themselves are pinned by the literal strings in
  // DatesAndOffsets.
  auto dt = parse_exif_datetime(*t);
  if (!dt) return std::nullopt;
  return dates::format_date_time(*dt);
}

// Every field both readers produce must agree on the same file.
void expect_agrees_with_exiftool(const std::filesystem::path& path, const scan::FileRecord& r) {
  auto o = exiftool(path);
  // A failed ASSERT leaves only this helper, not the test that called it, so a caller's loop goes
  // on to its next file.
  ASSERT_TRUE(o) << "exiftool could not read " << path;
  SCOPED_TRACE(path.filename().string() + " exiftool: " + o->j.dump());
  EXPECT_EQ(r.exif_dto, oracle_date(o->text("DateTimeOriginal")));
  EXPECT_EQ(r.exif_digitized, oracle_date(o->text("CreateDate")));
  auto off = o->text("OffsetTimeOriginal");
  // The second tag is asked for only when the first is missing. One that is present but unreadable
  // must still end as no offset, the same rule DatesAndOffsets checks.
  if (!off) off = o->text("OffsetTime");
  EXPECT_EQ(r.exif_tz_min, off ? dates::parse_offset(*off) : std::nullopt);
  // exiftool may hand back padding that the reader strips, so its text goes through the same
  // cleaning. Text with nothing left counts as absent, because the record holds no empty make or
  // model.
  auto clean = [](std::optional<std::string> s) -> std::optional<std::string> {
    if (!s) return s;
    std::string c = clean_text(*s);
    return c.empty() ? std::nullopt : std::optional(c);
  };
  EXPECT_EQ(r.make, clean(o->text("Make")));
  EXPECT_EQ(r.model, clean(o->text("Model")));
  auto num = [](std::optional<double> d) -> std::optional<std::uint32_t> {
    return d ? std::optional<std::uint32_t>(std::uint32_t(*d)) : std::nullopt;
  };
  EXPECT_EQ(r.orientation, num(o->number("Orientation")));
  // The size is compared only when exiftool reports the Exif tag. Without it the reader may fall
  // back to the IFD0 size, which the exiftool command does not ask for, and a correct value would
  // then fail against nothing.
  if (o->has("ExifImageWidth")) {
    EXPECT_EQ(r.width, num(o->number("ExifImageWidth")));
  }
  if (o->has("ExifImageHeight")) {
    EXPECT_EQ(r.height, num(o->number("ExifImageHeight")));
  }
  auto lat = o->number("GPSLatitude"), lon = o->number("GPSLongitude");
  // A position exists only when both coordinates do. Stopping here on a mismatch also keeps the
  // lines below from dereferencing an empty optional.
  ASSERT_EQ(r.gps.has_value(), lat && lon);
  if (r.gps) {
    EXPECT_NEAR(r.gps->lat, *lat, 1e-6);
    EXPECT_NEAR(r.gps->lon, *lon, 1e-6);
    auto alt = o->number("GPSAltitude");
    ASSERT_EQ(r.gps->alt.has_value(), alt.has_value());
    if (alt) {
      EXPECT_NEAR(*r.gps->alt, *alt, 1e-6);
    }
  }
}

// One block that exercises many rules at once: a padded make, two offset tags that disagree, a
// LONG width beside a SHORT height, southern and western references, and an altitude reference of
// 1. The seconds of latitude are 3540/100 = 35.4. The expected values in the container test are
// worked out from these entries, so change both together.
ByteString full_tiff(bool big_endian) {
  return TiffBuilder(big_endian)
      .ascii(TiffBuilder::ifd0, 0x010F, "  Canon  ")
      .ascii(TiffBuilder::ifd0, 0x0110, "Canon EOS 5D")
      .shorts(TiffBuilder::ifd0, 0x0112, {6})
      .ascii(TiffBuilder::exif, 0x9003, "2019:07:04 18:22:05")
      .ascii(TiffBuilder::exif, 0x9004, "2019:07:04 18:22:06")
      .ascii(TiffBuilder::exif, 0x9011, "+02:00")
      .ascii(TiffBuilder::exif, 0x9010, "+05:00")
      .ascii(TiffBuilder::exif, 0xA431, "SN123")
      .longs(TiffBuilder::exif, 0xA002, {4032})
      .shorts(TiffBuilder::exif, 0xA003, {3024})
      .rationals(TiffBuilder::exif, 0x829A, {{1, 250}})
      .ascii(TiffBuilder::gps, 1, "S")
      .rationals(TiffBuilder::gps, 2, {{33, 1}, {51, 1}, {3540, 100}})
      .ascii(TiffBuilder::gps, 3, "W")
      .rationals(TiffBuilder::gps, 4, {{151, 1}, {12, 1}, {30, 1}})
      .raw(TiffBuilder::gps, 5, 1, 1, ByteString(1, '\1'))
      .rationals(TiffBuilder::gps, 6, {{125, 10}})
      .build();
}

TEST(Exif, EveryContainerGivesTheSameFieldsAsExiftool) {
  test::TempDir dir;
  struct Case { const char* name; ByteString data; };
  const Case cases[] = {
      {"a.jpg", test::jpeg_with_exif(test::make_jpeg(), full_tiff(false))},
      {"b.jpg", test::jpeg_with_exif(test::make_jpeg(), full_tiff(true))},
      {"c.tif", full_tiff(false)},
      {"d.png", test::make_png(full_tiff(true))},
      {"e.webp", test::make_webp(full_tiff(false))},
      {"f.heic", test::make_heif_with_exif(full_tiff(true))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scan::FileRecord r = fields_of(c.data);
    EXPECT_EQ(r.exif_dto, "2019-07-04 18:22:05");
    EXPECT_EQ(r.exif_digitized, "2019-07-04 18:22:06");
    // +02:00 is 2 * 60 = 120 minutes. A result of 300 would mean that tag 0x9010 had been
    // preferred to 0x9011.
    EXPECT_EQ(r.exif_tz_min, 120);
    EXPECT_EQ(r.make, "Canon");
    EXPECT_EQ(r.model, "Canon EOS 5D");
    EXPECT_EQ(r.serial, "SN123");
    EXPECT_EQ(r.orientation, 6u);
    EXPECT_EQ(r.width, 4032u);
    EXPECT_EQ(r.height, 3024u);
    ASSERT_TRUE(r.gps);
    // Degrees, minutes and seconds add up as 33 + 0.85 + 0.009833 = 33.859833, and the "S"
    // reference makes the result negative.
    EXPECT_NEAR(r.gps->lat, -(33 + 51 / 60.0 + 35.4 / 3600), 1e-9);
    EXPECT_NEAR(r.gps->lon, -(151 + 12 / 60.0 + 30 / 3600.0), 1e-9);
    // 125/10 is 12.5, and the reference byte 1 puts it below sea level, hence the minus sign.
    EXPECT_EQ(r.gps->alt, -12.5);
    test::write_file(dir / c.name, c.data);
    expect_agrees_with_exiftool(dir / c.name, r);
  }
}

// Real camera files from the npm package exif@0.6.0, fetched at test time (never
// committed); skipped when the registry cannot be reached.
TEST(Exif, RealCameraSamplesAgreeWithExiftool) {
  test::TempDir dir;
  // npm's own output is thrown away, and echo runs only after both the download and the unpacking
  // have succeeded.
  auto got = test::run_output("cd " + test::shell_quote(dir.path().string()) +
                              " && npm pack exif@0.6.0 >/dev/null 2>&1 && tar xzf exif-0.6.0.tgz && echo ok");
  if (!got) GTEST_SKIP() << "npm pack exif@0.6.0 failed (no registry?)";
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "package/test")) {
    if (e.path().extension() != ".jpg") continue;
    ByteString data = test::read_file(e.path());
    scan::FileRecord r = fields_of(data);
    expect_agrees_with_exiftool(e.path(), r);
    ++files;
  }
  // Guards against a loop that checked nothing: if the package held its pictures elsewhere or
  // under another extension, the test would otherwise pass with no file compared.
  EXPECT_GE(files, 5);
}

TEST(Exif, DatesAndOffsets) {
  struct Case { std::string text; std::optional<std::string> want; };
  // The accepted rows cover the usual colon form, an ISO form whose fraction is dropped, and outer
  // spaces. The rejected rows are well-shaped texts with impossible or implausible values, such as
  // 30 February or hour 24. They must give no date, not one rolled over to the next day.
  const Case cases[] = {
      {"2019:07:04 18:22:05", "2019-07-04 18:22:05"},
      {"2019-07-04T18:22:05.123", "2019-07-04 18:22:05"},
      {"  2019:07:04 18:22:05  ", "2019-07-04 18:22:05"},
      {"0000:00:00 00:00:00", std::nullopt},
      {"1799:12:31 23:59:59", std::nullopt},
      {"2019:02:30 10:00:00", std::nullopt},
      {"2019:07:04 24:00:00", std::nullopt},
      {"9999:01:01 00:00:00", std::nullopt},  // later than tomorrow
  };
  for (const auto& c : cases) {
    auto tiff = TiffBuilder().ascii(TiffBuilder::exif, 0x9003, c.text).build();
    EXPECT_EQ(fields_of(tiff).exif_dto, c.want) << c.text;
  }
  // An OffsetTimeOriginal that does not parse leaves the offset absent: OffsetTime is
  // only the fallback for a missing OffsetTimeOriginal.
  auto bad_first = TiffBuilder().ascii(TiffBuilder::exif, 0x9011, "bogus").ascii(TiffBuilder::exif, 0x9010, "+01:00").build();
  EXPECT_FALSE(fields_of(bad_first).exif_tz_min);
  auto only_second = TiffBuilder().ascii(TiffBuilder::exif, 0x9010, "-05:30").build();
  // The sign covers the minutes too: -(5 * 60 + 30) = -330, where applying it to the hours alone
  // would give -270.
  EXPECT_EQ(fields_of(only_second).exif_tz_min, -330);
}

TEST(Exif, TextsAreCleanedAndTheFirstNonEmptyStringWins) {
  auto t = TiffBuilder()
               .ascii_raw(TiffBuilder::ifd0, 0x010F, ByteString("\0  \0NIKON\0", 11))
               .ascii_raw(TiffBuilder::ifd0, 0x0110, ByteString(" D750 \0\0\0", 9))
               .ascii_raw(TiffBuilder::exif, 0xA431, ByteString("\xFF" "1\0", 3))
               .build();
  auto r = fields_of(t);
  // The value splits at its NULs into an empty string, two spaces and "NIKON". The first two are
  // empty once cleaned, so the third is taken.
  EXPECT_EQ(r.make, "NIKON");
  EXPECT_EQ(r.model, "D750");
  // The byte 0xFF cannot occur in UTF-8 and becomes the replacement character U+FFFD, whose three
  // bytes are expected here. The literals are split before the "1" because a hex escape would
  // otherwise swallow it as another digit.
  EXPECT_EQ(r.serial, "\xEF\xBF\xBD" "1");
  // A text tag of another type counts as missing.
  auto shorts = TiffBuilder().shorts(TiffBuilder::ifd0, 0x010F, {65}).build();
  // 65 is the code of "A", so a reader that ignored the entry's type could return a make of "A".
  EXPECT_FALSE(fields_of(shorts).make);
}

TEST(Exif, WidthFallsBackOnlyWhenThePixelDimensionIsNotAnInteger) {
  auto fallback = TiffBuilder()
                      .ascii(TiffBuilder::exif, 0xA002, "100")  // not an integer type
                      .shorts(TiffBuilder::ifd0, 0x0100, {640})
                      .longs(TiffBuilder::ifd0, 0x0101, {480})
                      .build();
  auto r = fields_of(fallback);
  // The ASCII "100" is not converted to a number, so the width comes from IFD0. The height has no
  // Exif tag at all and takes the same fallback.
  EXPECT_EQ(r.width, 640u);
  EXPECT_EQ(r.height, 480u);
  auto both = TiffBuilder().raw(TiffBuilder::exif, 0xA002, 1, 1, "\x07").shorts(TiffBuilder::ifd0, 0x0100, {640}).build();
  // Type 1 is BYTE, which counts as an integer, so 7 wins although IFD0 offers 640.
  EXPECT_EQ(fields_of(both).width, 7u);
}

// A size of 0 is no size: the fallback tag is read, and with none the size stays absent.
TEST(Exif, ZeroSizeCountsAsAbsent) {
  auto zero_first = TiffBuilder().longs(TiffBuilder::exif, 0xA002, {0}).shorts(TiffBuilder::ifd0, 0x0100, {640}).build();
  EXPECT_EQ(fields_of(zero_first).width, 640u);
  auto all_zero = TiffBuilder()
                      .longs(TiffBuilder::exif, 0xA002, {0})
                      .longs(TiffBuilder::exif, 0xA003, {0})
                      .shorts(TiffBuilder::ifd0, 0x0100, {0})
                      .shorts(TiffBuilder::ifd0, 0x0101, {0})
                      .build();
  EXPECT_FALSE(fields_of(all_zero).width);
  EXPECT_FALSE(fields_of(all_zero).height);
}

TEST(Exif, GpsReferencesAndUnusableValues) {
  // The longitude is given no reference tag, yet the cases below still expect a position, so a
  // missing reference does not make a coordinate unusable. The altitude is 5/0 throughout.
  auto gps = [](std::string lat_ref, std::vector<std::pair<std::uint32_t, std::uint32_t>> lat) {
    return TiffBuilder()
        .ascii(TiffBuilder::gps, 1, lat_ref)
        .rationals(TiffBuilder::gps, 2, lat)
        .rationals(TiffBuilder::gps, 4, {{10, 1}, {0, 1}, {0, 1}})
        .rationals(TiffBuilder::gps, 6, {{5, 0}})
        .build();
  };
  auto south = fields_of(gps("s", {{10, 1}, {30, 1}, {0, 1}}));
  ASSERT_TRUE(south.gps);
  // A lower-case reference works like "S": 10 + 30/60 = 10.5, made negative.
  EXPECT_DOUBLE_EQ(south.gps->lat, -10.5);
  EXPECT_FALSE(south.gps->alt);  // zero denominator: no altitude
  // The whole word is not taken as a southern reference, so the value stays positive.
  EXPECT_DOUBLE_EQ(fields_of(gps("South", {{10, 1}, {30, 1}, {0, 1}})).gps->lat, 10.5);
  // One unusable part of the latitude drops the whole position, although the longitude is good.
  EXPECT_FALSE(fields_of(gps("N", {{10, 1}, {30, 0}, {0, 1}})).gps);  // zero denominator
  EXPECT_FALSE(fields_of(gps("N", {{10, 1}, {30, 1}})).gps);          // two values only
}

TEST(Exif, ScannerAndCameraExposure) {
  // The two expected flags are independent and can both be true. In the rows below, camera follows
  // from either exposure tag being present, while scan follows from a missing make, a scanner's
  // make, or a camera's make without exposure data.
  struct Case { std::optional<std::string> make; bool exposure, focal; bool scan, camera; };
  const Case cases[] = {
      {std::nullopt, false, true, true, true},   // only FocalLength
      {"EPSON", true, false, true, true},        // exposure and a scanner make
      {"Canon", false, false, true, false},      // a camera make without exposure data: a scan
      {"Canon", true, false, false, true},
      {"CanoScan 9000F", true, false, true, true},
  };
  for (const auto& c : cases) {
    TiffBuilder b;
    if (c.make) b.ascii(TiffBuilder::ifd0, 0x010F, *c.make);
    if (c.exposure) b.rationals(TiffBuilder::exif, 0x829A, {{1, 60}});
    if (c.focal) b.rationals(TiffBuilder::exif, 0x920A, {{50, 1}});
    // Gives each row an Exif entry, including the one with neither exposure nor focal length.
    b.ascii(TiffBuilder::exif, 0x9003, "2019:01:01 00:00:00");
    auto r = fields_of(b.build());
    EXPECT_EQ(r.is_scan, c.scan) << c.make.value_or("-");
    EXPECT_EQ(r.camera_exposure, c.camera) << c.make.value_or("-");
  }
}

TEST(Exif, UserComment) {
  // Stores the value as type UNDEFINED, so the reader has to interpret the eight-byte character
  // code prefix itself.
  auto comment = [](ByteString raw) { return fields_of(TiffBuilder().undefined(TiffBuilder::exif, 0x9286, raw).build()).user_comment; };
  EXPECT_EQ(comment(ByteString("UNICODE\0", 8) + ByteString("H\0i\0", 4)), "Hi");
  // Both byte orders give "Hi" from blocks built the same way, so the order is found from the text
  // and not from the TIFF header.
  EXPECT_EQ(comment(ByteString("UNICODE\0", 8) + ByteString("\0H\0i", 4)), "Hi");
  EXPECT_EQ(comment(ByteString("UNICODE\0", 8) + ByteString("\0H\0i\0", 5)), "Hi");  // odd byte ignored
  // 0xD801 is the first half of a surrogate pair, but "A" is no second half. The lone half becomes
  // U+FFFD and the "A" is kept, not consumed with it.
  EXPECT_EQ(comment(ByteString("UNICODE\0", 8) + ByteString("\xD8\x01\0A", 4)), "\xEF\xBF\xBD" "A");
  // The comment is capped at 64 characters, so 100 come back as 64.
  EXPECT_EQ(comment(ByteString("ASCII\0\0\0", 8) + std::string(100, 'x')), std::string(64, 'x'));
  EXPECT_EQ(comment(ByteString("ASCII\0\0\0", 8) + "  \0 \0\0"), std::nullopt);
  // Five bytes cannot hold the eight-byte prefix, so the whole value is taken as text.
  EXPECT_EQ(comment("short"), "short");
  auto ascii = fields_of(TiffBuilder().ascii(TiffBuilder::exif, 0x9286, "ASCII\0\0\0screenshot").build()).user_comment;
  EXPECT_EQ(ascii, "ASCII") << "the first string of an ASCII value, shorter than a prefix, is the comment";
}

// Builds an Apple maker note: a 14-byte header, a two-byte entry count, 12 bytes for each entry,
// then the longer values. It is big-endian throughout, whatever order the surrounding TIFF uses,
// and its offsets count from the start of the note.
ByteString apple_note(const std::vector<std::tuple<std::uint16_t, std::uint32_t, ByteString>>& entries) {
  // entries: tag, count, inline value or (when longer than 4) data placed after the table
  ByteString head = ByteString("Apple iOS\0\0\x01MM", 14) + test::be16(std::uint16_t(entries.size()));
  // The data starts after the header, the count and the table. With two entries that is 16 + 24 =
  // 40.
  std::uint32_t data_at = std::uint32_t(16 + 12 * entries.size());
  ByteString table, data;
  for (const auto& [tag, count, value] : entries) {
    table += test::be16(tag) + test::be16(2) + test::be32(count);
    // As in a TIFF entry, an ASCII value of up to four bytes sits in the offset field itself,
    // padded on the right with zeros.
    if (count <= 4) {
      ByteString v = value;
      v.resize(4, '\0');
      table += v;
    } else {
      // A long entry given no bytes gets an offset of 16777215, far outside any note built here.
      // This is how a test asks for a broken pointer.
      table += test::be32(value.empty() ? 0xFFFFFF : data_at + std::uint32_t(data.size()));
      data += value;
    }
  }
  return head + table + data;
}

TEST(Exif, AppleMakerNoteIdentifiers) {
  auto with_note = [](ByteString note) {
    return fields_of(TiffBuilder().undefined(TiffBuilder::exif, 0x927C, note).build());
  };
  // Nine bytes go to the data area and three stay inline, so one note covers both ways of storing
  // a value.
  auto r = with_note(apple_note({{0x000B, 9, ByteString("BURST-01\0", 9)}, {0x0011, 3, ByteString("LP\0", 3)}}));
  EXPECT_EQ(r.burst_id, "BURST-01");
  EXPECT_EQ(r.live_photo_id, "LP");
  // A later burst entry pointing outside the note cancels the earlier value.
  auto gone = with_note(apple_note({{0x000B, 9, ByteString("BURST-01\0", 9)}, {0x000B, 9, ""}}));
  EXPECT_FALSE(gone.burst_id);
  EXPECT_FALSE(with_note(ByteString("Nikon\0\0\0\0\0\0\0MM\0\0", 16)).burst_id);
}

TEST(Exif, HostileBlocksGiveMissingValuesNotCrashes) {
  ByteString good = full_tiff(false);
  // A step of 7 shares no factor with the 12-byte entry size, so the cuts fall at changing places
  // inside the entries. The first cut leaves an empty block. The results are discarded, since only
  // getting through without a crash matters here.
  for (std::size_t cut = 0; cut < good.size(); cut += 7) {
    ByteString part = good.substr(0, cut);
    (void)fields_of(part);
    (void)fields_of(test::jpeg_with_exif(test::make_jpeg(), part));
  }
  // An entry whose value offset points far outside the block.
  auto far = TiffBuilder().raw(TiffBuilder::ifd0, 0x010F, 2, 0xFFFFFFF0u, "").build();
  // The count is close to 2^32, so adding an offset in 32 bits would wrap: 0xFFFFFFF0 + 0x20 gives
  // 0x10, which looks like a valid end. The bounds check has to hold against that.
  EXPECT_FALSE(fields_of(far).make);
  // An IFD claiming 65535 entries in a few bytes.
  ByteString lying = ByteString("II*\0", 4) + test::le32(8) + test::le16(0xFFFF) + ByteString(20, '\x01');
  // After the count there are 20 bytes, room for one whole entry and part of another. The block
  // still parses, because a table that runs out costs its missing entries and not the whole
  // result.
  EXPECT_TRUE(parse_exif(bytes_of(lying)));
  // The Exif IFD pointing back at IFD0 is read once, not followed forever.
  ByteString loop = ByteString("II*\0", 4) + test::le32(8) + test::le16(1) + test::le16(0x8769) + test::le16(4) +
                    test::le32(1) + test::le32(8) + test::le32(0);
  // The single entry is the Exif IFD pointer, and its value 8 is the offset of IFD0 itself.
  EXPECT_TRUE(parse_exif(bytes_of(loop)));
  // Here the first IFD offset, 4294967295, lies outside the eight bytes. With no IFD to start from
  // the parse itself fails, unlike the damaged tables above.
  EXPECT_FALSE(parse_exif(bytes_of(ByteString("MM\0*\xFF\xFF\xFF\xFF", 8))));
}

}  // namespace
}  // namespace lu::read
