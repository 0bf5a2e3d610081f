// The XMP packet, byte for byte: its head and tail lines, the attributes and elements in
// their order, escaping, coordinates as degrees and decimal minutes, and the altitude.
#include <gtest/gtest.h>

#include <cmath>

#include "core/repair/enrich_xmp.hpp"

namespace lu::enrich {
namespace {

// Each expected packet is kHead, the case's attributes, a closing bracket, its elements and kTail,
// compared with build_xmp as one string. kHead therefore stops inside the rdf:Description start
// tag, and every attribute brings its own leading newline and indent.
const std::string kHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Lumbra\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
const std::string kTail = "\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n";

// The text goes in as it is, so callers pass it already escaped. The block starts with a newline
// and ends without one, so blocks can be joined and kTail supplies the last line break.
std::string element(const std::string& name, const std::string& text) {
  return "\n   <dc:" + name + ">\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">" + text +
         "</rdf:li>\n    </rdf:Alt>\n   </dc:" + name + ">";
}

TEST(EnrichXmp, ExactPackets) {
  struct Case {
    const char* name;
    XmpFields fields;
    std::string attrs, elements;
  };
  // The four initialisers are date, description, title and position, while the packet puts the
  // title first. A month or year alone yields only photoshop:DateCreated; a full day yields all
  // three date attributes.
  const std::vector<Case> cases = {
      {"nothing", {}, "", ""},
      {"title only", {std::nullopt, std::nullopt, "Beach", std::nullopt}, "", element("title", "Beach")},
      {"date with zone, all three attributes",
       {"2019-07-14T15:02:11+02:00", std::nullopt, std::nullopt, std::nullopt},
       "\n    photoshop:DateCreated=\"2019-07-14T15:02:11+02:00\""
       "\n    exif:DateTimeOriginal=\"2019-07-14T15:02:11+02:00\""
       "\n    xmp:CreateDate=\"2019-07-14T15:02:11+02:00\"",
       ""},
      {"a day", {"2003-07-14", std::nullopt, std::nullopt, std::nullopt},
       "\n    photoshop:DateCreated=\"2003-07-14\"\n    exif:DateTimeOriginal=\"2003-07-14\"\n    xmp:CreateDate=\"2003-07-14\"",
       ""},
      {"a month", {"2003-07", std::nullopt, std::nullopt, std::nullopt}, "\n    photoshop:DateCreated=\"2003-07\"", ""},
      {"a year", {"1987", std::nullopt, std::nullopt, std::nullopt}, "\n    photoshop:DateCreated=\"1987\"", ""},
      {"position with altitude below sea level",
       {std::nullopt, std::nullopt, std::nullopt, GpsPoint{-33.8568, -0.5, -12.345}},
       "\n    exif:GPSLatitude=\"33,51.408000S\"\n    exif:GPSLongitude=\"0,30.000000W\""
       "\n    exif:GPSAltitude=\"1235/100\"\n    exif:GPSAltitudeRef=\"1\"",
       ""},
      {"position without altitude", {std::nullopt, std::nullopt, std::nullopt, GpsPoint{52.3798, 0.0, std::nullopt}},
       "\n    exif:GPSLatitude=\"52,22.788000N\"\n    exif:GPSLongitude=\"0,0.000000E\"", ""},
      {"NaN altitude", {std::nullopt, std::nullopt, std::nullopt, GpsPoint{0.0, 0.0, NAN}},
       "\n    exif:GPSLatitude=\"0,0.000000N\"\n    exif:GPSLongitude=\"0,0.000000E\"", ""},
      {"infinite altitude", {std::nullopt, std::nullopt, std::nullopt, GpsPoint{1.0, 1.0, INFINITY}},
       "\n    exif:GPSLatitude=\"1,0.000000N\"\n    exif:GPSLongitude=\"1,0.000000E\"", ""},
      {"title before description",
       {std::nullopt, "line one\r\nline two", "Tom & Jerry's <best>", std::nullopt}, "",
       element("title", "Tom &amp; Jerry&apos;s &lt;best&gt;") + element("description", "line one\nline two")},
  };
  for (const auto& c : cases) {
    const std::string packet = build_xmp(c.fields);
    // The bracket that ends the start tag is added here, because attributes come before it and
    // elements after.
    EXPECT_EQ(packet, kHead + c.attrs + ">" + c.elements + kTail) << c.name;
    EXPECT_EQ(packet.find('\r'), std::string::npos) << c.name;
  }
}

TEST(EnrichXmp, EscapingCoordinatesAndAltitude) {
  // Tab and newline stay; the carriage return and the other two control characters are dropped.
  // The letters after the hex escapes are not hex digits, so each escape ends where it should.
  EXPECT_EQ(xml_escape("a\"b&c'd<e>f\tg\nh\ri\x01j\x1Fk"), "a&quot;b&amp;c&apos;d&lt;e&gt;f\tg\nhijk");
  EXPECT_EQ(xml_escape("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(xml_escape("bad\xFFtext"), "bad\xEF\xBF\xBDtext");  // stays well-formed XML
  EXPECT_EQ(coordinate_text(52.3798, 'N', 'S'), "52,22.788000N");
  EXPECT_EQ(coordinate_text(-33.8568, 'N', 'S'), "33,51.408000S");
  // The whole degrees are 0 here, which cannot carry a minus, so only the letter tells west from
  // east.
  EXPECT_EQ(coordinate_text(-0.5, 'E', 'W'), "0,30.000000W");
  // The fraction 0.9999999 times 60 is 59.999994; with fewer decimals it would round up to 60
  // minutes.
  EXPECT_EQ(coordinate_text(179.9999999, 'E', 'W'), "179,59.999994E");
  EXPECT_EQ(altitude_hundredths(-12.345), 1235u);
  EXPECT_EQ(altitude_hundredths(0.005), 1u);  // half away from zero
  // A value too large for 64 bits saturates, since converting such a double directly would be
  // undefined.
  EXPECT_EQ(altitude_hundredths(1e30), UINT64_MAX);
  // The suffix follows the full name, so files that differ only in extension get different
  // sidecars.
  EXPECT_EQ(sidecar_path("2019/IMG_1234.JPG"), "2019/IMG_1234.JPG.xmp");
}

}  // namespace
}  // namespace lu::enrich
