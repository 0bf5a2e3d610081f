// The head rewrite against exiftool as the oracle: JPEGs of varied layouts, made in the
// test with cjpeg and exiftool, get a date, a zone and a position written; exiftool must
// read back exactly those values, the bytes from SOS on must be identical, and
// exiftool's validator must find nothing in the copy that it did not find in the source.
// cjpeg and exiftool come with scripts/bootstrap (libjpeg-turbo-progs,
// libimage-exiftool-perl).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>
#include <sstream>
#include <string>

#include "core/repair/enrich_copy.hpp"
#include "core/repair/jpeg.hpp"
#include "core/store/hashio.hpp"
#include "support/media_fixtures.hpp"
#include "support/tempdir.hpp"

namespace lu::enrich {
namespace {

using test::shell_quote;

// The file helpers carry contents as std::string, while the jpeg functions and the copy work on
// byte vectors. This conversion joins the two, so one set of source bytes can be hashed, walked
// and compared with the copy.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Runs a command that must succeed; its standard output.
std::string must_run(const std::string& command) {
  auto out = test::run_output(command);
  // A non-fatal check: the failure is recorded with its command and the caller goes on with an
  // empty string, since a fatal assertion cannot be used in a function that returns a value.
  EXPECT_TRUE(out.has_value()) << "failed: " << command;
  return out.value_or("");
}

bool tool_present(const char* name) {
  // The shell's own lookup prints to nowhere, so the answer rests on whether run_output yields a
  // value, not on its text.
  return test::run_output(std::string("command -v ") + name + " >/dev/null 2>&1").has_value();
}

// A 64 x 48 colour picture through cjpeg (a JFIF APP0 first, no EXIF).
std::filesystem::path cjpeg_file(const test::TempDir& dir, const std::string& name) {
  // Binary PPM: a text header with width, height and the highest sample value, then three raw
  // bytes per pixel, 9216 in all.
  std::string ppm = "P6\n64 48\n255\n";
  // The largest samples are 252, 235 and 110, so each fits in one byte without wrapping.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ppm += {static_cast<char>(x * 4), static_cast<char>(y * 5), static_cast<char>(x + y)};
  test::write_file(dir / (name + ".ppm"), ppm);
  const auto out = dir / (name + ".jpg");
  must_run("cjpeg -quality 85 " + shell_quote((dir / (name + ".ppm")).string()) + " > " + shell_quote(out.string()));
  return out;
}

void exiftool_write(const std::filesystem::path& p, const std::string& args) {
  // The arguments reach the shell as written, so a value with spaces must bring its own quotes;
  // only the path is quoted here. The file is changed in place, with no backup left beside it.
  must_run("exiftool -q -overwrite_original " + args + " " + shell_quote(p.string()));
}

// Drops the first segment (the JFIF APP0) of a cjpeg file.
void drop_app0(const std::filesystem::path& p) {
  auto b = bytes_of(test::read_file(p));
  auto walk = jpeg::walk_segments(b);
  ASSERT_TRUE(walk.has_value());
  // Guards the erase below, which would otherwise cut off some other segment. A fatal failure
  // leaves only this helper, not the test that called it.
  ASSERT_EQ(walk->segments.front().marker, jpeg::kApp0);
  // Starts at offset 2 to keep the SOI marker, and ends where the first segment ends.
  b.erase(b.begin() + 2, b.begin() + static_cast<std::ptrdiff_t>(walk->segments.front().end));
  test::write_file(p, std::string(b.begin(), b.end()));
}

// Puts an EXIF block of our own right after SOI.
void insert_exif(const std::filesystem::path& p, const test::ByteString& tiff) {
  test::write_file(p, test::jpeg_with_exif(test::read_file(p), tiff));
}

// A way to turn the plain cjpeg file into one kind of source: make edits the file at the given
// path in place and may put helper files in the directory. The name is more than a label, as the
// test compares it to decide which tags the source must have.
struct Layout {
  const char* name;
  std::function<void(const test::TempDir&, const std::filesystem::path&)> make;
};

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all = {
      {"jfif_only", [](auto&, auto&) {}},
      {"no_exif_no_app0", [](auto&, auto& p) { drop_app0(p); }},
      {"exif_big_endian",
       [](auto&, auto& p) { exiftool_write(p, "-ExifByteOrder=MM -Make=Cam -Model=One -DateTimeOriginal='2001:01:01 00:00:00'"); }},
      {"exif_little_endian",
       [](auto&, auto& p) { exiftool_write(p, "-ExifByteOrder=II -Make=Cam -Model=Two -DateTimeOriginal='2001:01:01 00:00:00'"); }},
      {"thumbnail_in_ifd1",
       [](auto& dir, auto& p) {
         // Made under another name than the source, so it does not overwrite it. The quotes around
         // the thumbnail argument keep the shell from reading its less-than sign as a redirection.
         auto thumb = cjpeg_file(dir, "thumb");
         exiftool_write(p, "-Make=Cam '-ThumbnailImage<=" + thumb.string() + "'");
       }},
      {"large_maker_note",
       [](auto&, auto& p) {
         // At 40000 bytes the note fills much of the block but still fits in one APP1 segment. The
         // bytes run through multiples of 7 modulo 256, so a shifted or damaged note would not
         // look like the original.
         test::ByteString note(40000, '\0');
         for (std::size_t i = 0; i < note.size(); ++i) note[i] = static_cast<char>(i * 7);
         insert_exif(p, test::TiffBuilder(false)
                            .ascii(test::TiffBuilder::ifd0, 0x010F, "Cam")
                            .ascii(test::TiffBuilder::exif, 0x9003, "2001:01:01 00:00:00")
                            .undefined(test::TiffBuilder::exif, 0x927C, note)
                            .build());
       }},
      {"existing_gps_ifd", [](auto&, auto& p) { exiftool_write(p, "-GPSDateStamp=2019:07:14 -GPSTimeStamp=13:02:11"); }},
      {"own_xmp", [](auto&, auto& p) { exiftool_write(p, "-XMP-dc:Subject=beach -Make=Cam"); }},
      {"progressive", [](auto&, auto& p) { must_run("jpegtran -progressive -outfile " + shell_quote(p.string() + ".p") + " " + shell_quote(p.string()) + " && mv " + shell_quote(p.string() + ".p") + " " + shell_quote(p.string())); }},
  };
  return all;
}

// The warnings of exiftool's validator, one text per warning (the text form lists every
// one; JSON would fold repeated "Warning" keys).
std::set<std::string> warnings(const std::filesystem::path& p) {
  // Being a set, it compares warnings by text: a warning repeated more often in the copy than in
  // the source does not count as new.
  std::set<std::string> w;
  std::istringstream lines(must_run("exiftool -a -s -validate -warning " + shell_quote(p.string())));
  // The text after the first colon is kept. Without a colon, find gives npos, adding 1 wraps to 0,
  // and the whole line is kept.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("Warning")) w.insert(line.substr(line.find(':') + 1));
  return w;
}

nlohmann::json read_back(const std::filesystem::path& p) {
  // The group names tie each value to its own IFD, so the same tag in XMP cannot stand in for it.
  // Numeric output gives coordinates as decimal degrees without a sign, which is why the
  // hemisphere tags are read too.
  auto out = must_run("exiftool -j -n -ExifIFD:DateTimeOriginal -ExifIFD:OffsetTimeOriginal -GPS:GPSLatitude "
                      "-GPS:GPSLatitudeRef -GPS:GPSLongitude -GPS:GPSLongitudeRef -GPS:GPSAltitude -GPS:GPSAltitudeRef "
                      "-GPS:GPSVersionID -GPS:GPSDateStamp -IFD0:Make -IFD1:ThumbnailLength " + shell_quote(p.string()));
  // Parsing without exceptions turns bad output into a discarded value, which ends as an empty
  // object below; the test then fails on its comparisons instead of throwing. exiftool prints an
  // array with one object per file, hence the first element.
  auto j = nlohmann::json::parse(out, nullptr, false);
  return j.is_array() && !j.empty() ? j[0] : nlohmann::json::object();
}

// Dates and facts are stored under the same id, which must be the one given to copy_with_metadata.
// The local time 15:02:11 at 120 minutes east is 13:02:11 UTC, the time stamp of the
// existing_gps_ifd layout. The negative longitude makes the copy carry a W.
EnrichPlan plan_for(std::int64_t id) {
  EnrichPlan plan;
  EffectiveDate e;
  e.date = dates::DateTime{2019, 7, 14, 15, 2, 11};
  e.tz_offset_min = 120;
  e.tz_source = "gps";
  e.gps = GpsPoint{52.3798, -4.8997, 12.3};
  e.gps_from = "takeout_json";
  plan.dates[id] = e;
  plan.facts[id] = {"jpg", FileFacts{}};
  return plan;
}

TEST(JpegOracle, LayoutsGetDateZoneAndGpsThatExiftoolReadsBack) {
  // Missing tools fail the test rather than skip it, so the oracle cannot drop out unnoticed.
  ASSERT_TRUE(tool_present("exiftool") && tool_present("cjpeg") && tool_present("jpegtran"))
      << "exiftool, cjpeg and jpegtran are installed by scripts/bootstrap";
  for (const auto& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    // A fresh directory for each layout, so src, thumb and copy files from one round cannot reach
    // the next.
    test::TempDir dir;
    auto src = cjpeg_file(dir, "src");
    layout.make(dir, src);
    // Read after make has run: the hash, the size and the later byte comparisons must all describe
    // the altered file.
    const auto source = bytes_of(test::read_file(src));
    // Each layout is what its name says.
    auto facts = jpeg::read_head_facts(source);
    ASSERT_TRUE(facts.has_value()) << facts.error();
    const std::string name = layout.name;
    EXPECT_EQ(facts->has_xmp, name == "own_xmp");
    auto before_tags = read_back(src);
    // Checked both ways: the tag must be there for its own layout and absent from all the others.
    EXPECT_EQ(before_tags.contains("ThumbnailLength"), name == "thumbnail_in_ifd1");
    EXPECT_EQ(before_tags.contains("GPSDateStamp"), name == "existing_gps_ifd");
    if (name.starts_with("exif_")) {
      auto walk = jpeg::walk_segments(source);
      ASSERT_TRUE(walk.has_value());
      // Two flags, because a false big is also the right answer for the little-endian layout; only
      // found shows that a block was read at all.
      bool big = false, found = false;
      for (const auto& s : walk->segments)
        if (!found && jpeg::is_exif_app1(source, s)) {
          // The payload opens with the six bytes of the Exif signature; the TIFF header, with its
          // byte order mark, comes after them.
          auto block = jpeg::parse_tiff_header(jpeg::payload(source, s).subspan(6));
          ASSERT_TRUE(block);
          big = block->big_endian;
          found = true;
        }
      EXPECT_TRUE(found);
      EXPECT_EQ(big, name == "exif_big_endian");
    }

    library::CopyRequest req;
    req.key = {library::ContentKey::Kind::blake3, hashio::blake3_hex(source)};
    req.source = src;
    req.size = source.size();
    library::OpenZip slot;
    auto plan = plan_for(1);
    auto got = copy_with_metadata(1, req, plan, slot);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    // The result is nested: the outer layer holds a value or an error, the inner one may still be
    // empty. Both are checked before the double dereference below.
    ASSERT_TRUE(got->has_value());
    const EnrichedCopy& c = **got;
    EXPECT_EQ(c.info.method, "exif");
    EXPECT_EQ(c.info.fields, (std::vector<std::string>{"date", "timezone", "gps"}));
    const auto out = dir / "copy.jpg";
    test::write_file(out, std::string(c.bytes.begin(), c.bytes.end()));

    auto j = read_back(out);
    EXPECT_EQ(j.value("DateTimeOriginal", ""), "2019:07:14 15:02:11");
    EXPECT_EQ(j.value("OffsetTimeOriginal", ""), "+02:00");
    // Seconds are stored in ten-thousandths, and one such step is about 2.8e-8 degrees, so
    // rounding stays well inside the tolerance.
    EXPECT_NEAR(j.value("GPSLatitude", 0.0), 52.3798, 1e-7);
    EXPECT_EQ(j.value("GPSLatitudeRef", ""), "N");
    EXPECT_NEAR(j.value("GPSLongitude", 0.0), 4.8997, 1e-7);
    EXPECT_EQ(j.value("GPSLongitudeRef", ""), "W");
    EXPECT_NEAR(j.value("GPSAltitude", 0.0), 12.3, 1e-9);
    // The default of -1 makes a missing tag fail, as 0 is the expected value for above sea level.
    EXPECT_EQ(j.value("GPSAltitudeRef", -1), 0);
    EXPECT_EQ(j.value("GPSVersionID", ""), "2 3 0 0");
    // What the source carried stays readable.
    auto before = read_back(src);
    // An absent tag becomes an empty string on both sides, so the copy may neither lose one of
    // these tags nor gain it. For GPSDateStamp this shows that writing a position keeps the other
    // entries of an existing GPS IFD.
    for (const char* kept : {"Make", "ThumbnailLength", "GPSDateStamp"})
      EXPECT_EQ(j.contains(kept) ? j[kept].dump() : "", before.contains(kept) ? before[kept].dump() : "") << kept;

    auto ws = jpeg::walk_segments(source), wc = jpeg::walk_segments(c.bytes);
    ASSERT_TRUE(ws && wc);
    // The two SOS offsets may differ because the head can grow. With both end iterators given, the
    // comparison also demands equal length, so nothing may be added after the scan.
    EXPECT_TRUE(std::equal(source.begin() + static_cast<std::ptrdiff_t>(ws->sos_offset), source.end(),
                           c.bytes.begin() + static_cast<std::ptrdiff_t>(wc->sos_offset), c.bytes.end()));
    // Together with the unchanged bytes from SOS on, the saved head is enough to put the source
    // together again.
    EXPECT_EQ(c.head_bytes, std::vector<std::uint8_t>(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(ws->sos_offset)));

    const auto old_warnings = warnings(src);
    // Only warnings the source did not already give count against the rewrite, since some layouts
    // may draw warnings of their own.
    for (const auto& w : warnings(out)) EXPECT_TRUE(old_warnings.count(w)) << "new warning: " << w;
  }
}

}  // namespace
}  // namespace lu::enrich
