/*
 * Assembles an XMP packet as text from a fixed head, a run of attributes, the title and
 * description elements, and a fixed tail. build_xmp drives the rest: dates, title and description
 * pass through xml_escape first, while coordinates and altitudes are formatted from numbers and
 * need no escaping. The numeric helpers clamp before converting to integers, so extreme or NaN
 * input still yields text.
 */
#include "core/repair/enrich_xmp.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "core/base/error.hpp"

namespace lu::enrich {

namespace {

// Head lines 1 to 8: the byte-order mark (EF BB BF) is the value of `begin`; line 8 has no
// line feed, the attributes follow it at once.
constexpr std::string_view kHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Lumbra\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

// Every piece after the head brings its own leading line feed, so absent attributes or elements
// leave no blank line behind.
constexpr std::string_view kTail =
    "\n  </rdf:Description>"
    "\n </rdf:RDF>"
    "\n</x:xmpmeta>"
    "\n<?xpacket end=\"w\"?>\n";

// The value goes in as given, so it must already be escaped; a raw quote would end the attribute
// early.
void attribute(std::string& out, std::string_view name, std::string_view value) {
  out += "\n    ";
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

void element(std::string& out, std::string_view name, std::string_view escaped) {
  out += fmt::format("\n   <dc:{0}>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">{1}</rdf:li>"
                     "\n    </rdf:Alt>\n   </dc:{0}>",
                     name, escaped);
}

// floor(x) clamped to 0 .. 2^32 - 1 (NaN gives 0).
std::uint64_t whole_degrees(double x) {
  // The negated test also catches NaN, which compares false with everything. Converting a double
  // outside the target's range is undefined, hence the upper clamp before the cast.
  if (!(x >= 0)) return 0;
  return x >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(std::floor(x));
}

}  // namespace

std::string xml_escape(std::string_view raw) {
  const std::string text = lossy_utf8(raw);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\t': case '\n': out += c; break;
      default:
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
        // negative there and be dropped as control characters.
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
  }
  return out;
}

// The sign shows only in the letter: -33.865 with 'N' and 'S' gives 33 degrees and 0.865 x 60
// minutes, "33,51.900000S". An infinite value has NaN minutes, written as 0.
std::string coordinate_text(double value, char positive, char negative) {
  const double a = std::fabs(value);
  const double minutes = (a - std::floor(a)) * 60.0;
  return fmt::format("{},{:.6f}{}", whole_degrees(a), std::isfinite(minutes) ? minutes : 0.0,
                     value < 0 ? negative : positive);
}

std::uint64_t altitude_hundredths(double altitude) {
  const double n = std::round(std::fabs(altitude) * 100.0);
  if (!(n >= 0)) return 0;
  // As a double this constant rounds up to 2^64, the first value that no longer fits, so
  // everything below it converts safely.
  if (n >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(n);
}

std::string build_xmp(const XmpFields& f) {
  std::string attrs;
  if (f.date) {
    const std::string d = xml_escape(*f.date);
    attribute(attrs, "photoshop:DateCreated", d);
    // A year ("1987") or a month ("2003-07") is not a date-time EXIF readers accept.
    if (d.size() > 9) {
      // The shortest text to get here is a full day, "2003-07-14" with 10 characters; even a month
      // in a negative year, "-0044-07", has only 8.
      attribute(attrs, "exif:DateTimeOriginal", d);
      attribute(attrs, "xmp:CreateDate", d);
    }
  }
  if (f.gps) {
    attribute(attrs, "exif:GPSLatitude", coordinate_text(f.gps->lat, 'N', 'S'));
    attribute(attrs, "exif:GPSLongitude", coordinate_text(f.gps->lon, 'E', 'W'));
    if (f.gps->alt && std::isfinite(*f.gps->alt)) {
      // The rational holds the magnitude and the Ref attribute the sign: -12.5 becomes "1250/100"
      // with Ref "1".
      attribute(attrs, "exif:GPSAltitude", fmt::format("{}/100", altitude_hundredths(*f.gps->alt)));
      attribute(attrs, "exif:GPSAltitudeRef", *f.gps->alt < 0 ? "1" : "0");
    }
  }
  std::string elements;
  if (f.title) element(elements, "title", xml_escape(*f.title));
  if (f.description) element(elements, "description", xml_escape(*f.description));
  std::string out;
  out.reserve(kHead.size() + attrs.size() + 1 + elements.size() + kTail.size());
  out += kHead;
  out += attrs;
  // Closes the rdf:Description start tag that kHead leaves open for the attributes; the elements
  // become its children.
  out += '>';
  out += elements;
  out += kTail;
  return out;
}

// Appending keeps the copy's own extension, so "a.jpg" and "a.png" get different sidecars.
std::string sidecar_path(std::string_view copy_path) { return std::string(copy_path) + ".xmp"; }

}  // namespace lu::enrich
