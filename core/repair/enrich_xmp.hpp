// The XMP packet a library copy carries, embedded in a JPEG head or as a sidecar next to
// the copy: exact text, LF line breaks only, the byte-order mark inside `begin`, values
// escaped. Pure; it never fails.
#pragma once

#include <string>
#include <string_view>

#include "core/repair/enrich_fields.hpp"

namespace lu::enrich {

// The packet's UTF-8 text for the fields (an rdf:Description without properties when
// there are none).
std::string build_xmp(const XmpFields& fields);

// Escapes a value for an attribute or element: " & ' < > as entities, tab and LF kept,
// every other character below U+0020 dropped. Invalid UTF-8 becomes U+FFFD, so the
// packet stays well-formed XML whatever the stored text held.
std::string xml_escape(std::string_view text);

// The XMP coordinate text: degrees, comma, decimal minutes with six decimals, and the
// direction letter ("52,22.788000N"); `positive` / `negative` are the two letters.
std::string coordinate_text(double value, char positive, char negative);

// abs(altitude) x 100 rounded half away from zero, clamped to 0 .. 2^64 - 1.
std::uint64_t altitude_hundredths(double altitude);

// The sidecar's library path: the copy's path with ".xmp" appended.
std::string sidecar_path(std::string_view copy_path);

}  // namespace lu::enrich
