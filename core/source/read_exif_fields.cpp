// EXIF values turned into FileRecord fields: texts, dates and offset, camera, size, GPS,
// scanner and exposure facts, user comment and the Apple maker note identifiers.
#include <cstring>

#include "core/image/read_bytes.hpp"
#include "core/base/error.hpp"
#include "core/source/read_exif.hpp"
#include "core/base/text.hpp"

namespace lu::read {

namespace {

std::string_view as_chars(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Strips white space and NULs in turn until a round removes nothing, since taking off one kind can
// expose the other. For space, NUL, space, "a", NUL, space the first round leaves " a", the second
// "a", and the third finds the size unchanged and returns. Comparing sizes is enough because a
// round can only shorten the view.
std::string_view trim_nul_and_space(std::string_view s) {
  for (;;) {
    std::string_view t = text::trim_white_space(s);
    std::size_t a = 0, b = t.size();
    while (a < b && t[a] == '\0') ++a;
    while (b > a && t[b - 1] == '\0') --b;
    t = t.substr(a, b - a);
    if (t.size() == s.size()) return t;
    s = t;
  }
}

// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view s, std::size_t limit) {
  // `at` counts bytes while n counts characters, so the cut falls between characters and does not
  // split a multi-byte sequence.
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit && at < s.size(); ++n) at += text::first_char_len(s.substr(at));
  return std::string(s.substr(0, at));
}

// UTF-16 to UTF-8; an odd last byte is ignored and unpaired surrogates become U+FFFD.
std::string utf16_text(std::span<const std::uint8_t> b, bool big_endian) {
  std::string out;
  std::size_t units = b.size() / 2;
  // The load has a value for i below `units`, because both bytes of that unit then lie inside b.
  auto unit = [&](std::size_t i) -> char32_t { return *load_u16(b, 2 * i, big_endian); };
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = unit(i);
    // The i + 1 < units test has to come before unit(i + 1), or a high surrogate at the very end
    // would dereference an empty optional. Example of a pair: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

bool has_tag(const ParsedExif& exif, std::uint16_t t) { return exif.get(t, IfdContext::exif) != nullptr; }

// The Apple maker note's burst (0x000B) and live-photo (0x0011) identifiers.
void apple_maker_note(std::span<const std::uint8_t> note, scan::FileRecord& record) {
  // The 16-byte minimum covers the signature, the byte order mark at 12 and the entry count at 14,
  // so those reads need no check of their own. Entries start at byte 16.
  if (note.size() < 16 || std::memcmp(note.data(), "Apple iOS\0", 10) != 0) return;
  if (note[12] != 'M' || note[13] != 'M') return;
  std::uint64_t count = *load_u16(note, 14, true);
  std::optional<std::string> burst, live;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t e = 16 + 12 * i;
    // The declared count is not trusted: the loop stops at the first entry that does not fit in
    // the note.
    if (!has_range(note, e, 12)) break;
    std::uint16_t t = *load_u16(note, e, true), type = *load_u16(note, e + 2, true);
    std::uint64_t n = *load_u32(note, e + 4, true);
    if (type != kAscii || (t != 0x000B && t != 0x0011)) continue;
    // Text of up to 4 bytes sits in the entry itself; longer text is found by an offset counted
    // from the start of the note, not from the TIFF header.
    std::uint64_t at = n <= 4 ? e + 8 : *load_u32(note, e + 8, true);
    std::optional<std::string> value;
    // A value that is out of range or blank stays none and is still assigned below, so the last
    // entry for a tag decides, even over an earlier good one.
    if (has_range(note, at, n)) {
      std::string s = clean_text(lossy_utf8(as_chars(note.subspan(at, n))));
      if (!s.empty()) value = std::move(s);
    }
    (t == 0x000B ? burst : live) = std::move(value);
  }
  // Identifiers already in the record are kept.
  if (burst && !record.burst_id) record.burst_id = std::move(burst);
  if (live && !record.live_photo_id) record.live_photo_id = std::move(live);
}

}  // namespace

std::string clean_text(std::string_view s) {
  s = text::trim_white_space(s);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return std::string(text::trim_white_space(s));
}

std::optional<std::string> exif_text(const ParsedExif& exif, std::uint16_t t, IfdContext ctx) {
  const ExifValue* v = exif.get(t, ctx);
  if (!v) return std::nullopt;
  // A tag that is missing or not ASCII yields no strings, and a blank first string does not hide a
  // later one with text.
  for (std::string_view s : v->strings()) {
    std::string c = clean_text(lossy_utf8(s));
    if (!c.empty()) return c;
  }
  return std::nullopt;
}

std::optional<dates::DateTime> parse_exif_datetime(std::string_view text) {
  return dates::parse_date_time(text);
}

std::optional<double> gps_coordinate(const ParsedExif& exif, std::uint16_t value_tag,
                                     std::uint16_t ref_tag, char negative) {
  const ExifValue* v = exif.get(value_tag, IfdContext::gps);
  if (!v || v->type != kRational || v->count < 3) return std::nullopt;
  // Checks every entry, even those after the third, so the divisions below have no zero
  // denominator. The type and count tests above make rational(i) non-empty here.
  for (std::uint32_t i = 0; i < v->count; ++i)
    if (v->rational(i)->den == 0) return std::nullopt;
  auto part = [&](std::uint32_t i) { return double(v->rational(i)->num) / double(v->rational(i)->den); };
  // Degrees, minutes and seconds: 48/1, 51/1, 2970/100 gives 48 + 0.85 + 0.00825 = 48.85825.
  double deg = part(0) + part(1) / 60.0 + part(2) / 3600.0;
  auto ref = exif_text(exif, ref_tag, IfdContext::gps);
  // Setting bit 0x20 lower-cases an ASCII letter ('S' 0x53 becomes 0x73), so both cases compare
  // equal. A missing or longer reference text leaves the angle positive.
  char neg_lower = static_cast<char>(negative | 0x20);
  if (ref && ref->size() == 1 && static_cast<char>((*ref)[0] | 0x20) == neg_lower) deg = -deg;
  return deg;
}

std::optional<std::uint32_t> gps_altitude_ref(const ParsedExif& exif) {
  const ExifValue* v = exif.get(tag::kGpsAltitudeRef, IfdContext::gps);
  if (!v) return std::nullopt;
  // first_uint() gives none for UNDEFINED, so that type is read directly; the count test guards
  // data[0].
  if (v->type == kUndefined && v->count >= 1) return v->data[0];
  return v->first_uint();
}

std::optional<std::string> user_comment(const ExifValue& v) {
  std::span<const std::uint8_t> bytes;
  if (v.type == kUndefined) {
    bytes = v.data;
  } else if (v.type == kAscii) {
    auto strings = v.strings();
    if (strings.empty()) return std::nullopt;
    bytes = std::span(reinterpret_cast<const std::uint8_t*>(strings[0].data()), strings[0].size());
  } else {
    return std::nullopt;
  }
  std::string text;
  // The first 8 bytes name the character code. Seven are compared, and the eighth is skipped
  // without a look.
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "UNICODE", 7) == 0) {
    auto body = bytes.subspan(8);
    // The byte order is judged from the first unit of the text, not from the TIFF byte order: 41
    // 00 is taken as little-endian "A", 00 41 as big-endian.
    bool little = body.size() >= 2 && body[1] == 0 && body[0] != 0;
    text = utf16_text(body, !little);
  } else {
    text = lossy_utf8(as_chars(bytes.size() >= 8 ? bytes.subspan(8) : bytes));
  }
  // Trimming comes before the cut so that leading padding does not use up the 64 characters.
  std::string out = first_chars(trim_nul_and_space(text), 64);
  if (out.empty()) return std::nullopt;
  return out;
}

void apply_exif(const ParsedExif& exif, scan::FileRecord& r) {
  using C = IfdContext;
  auto date = [&](std::uint16_t t, std::optional<std::string>& field) {
    if (auto s = exif_text(exif, t, C::exif))
      if (auto dt = parse_exif_datetime(*s)) field = dates::format_date_time(*dt);
  };
  date(tag::kDateTimeOriginal, r.exif_dto);
  date(tag::kDateTimeDigitized, r.exif_digitized);
  auto off = exif_text(exif, tag::kOffsetTimeOriginal, C::exif);
  // The general offset is used when the original one has no text, not when that text fails to
  // parse.
  if (!off) off = exif_text(exif, tag::kOffsetTime, C::exif);
  if (off)
    if (auto m = dates::parse_offset(*off)) r.exif_tz_min = *m;
  if (auto s = exif_text(exif, tag::kMake, C::tiff)) r.make = *s;
  if (auto s = exif_text(exif, tag::kModel, C::tiff)) r.model = *s;
  if (auto s = exif_text(exif, tag::kBodySerialNumber, C::exif)) r.serial = *s;
  if (const ExifValue* v = exif.get(tag::kOrientation, C::tiff))
    if (auto o = v->first_uint()) r.orientation = *o;
  // A size of 0 (written by some cameras) is no size: the fallback tag, else the
  // decoder, gives the photo's size instead.
  auto dimension = [&](std::uint16_t first, std::uint16_t fallback) -> std::optional<std::uint32_t> {
    if (const ExifValue* v = exif.get(first, C::exif))
      if (auto n = v->first_uint(); n && *n != 0) return n;
    if (const ExifValue* v = exif.get(fallback, C::tiff))
      if (auto n = v->first_uint(); n && *n != 0) return n;
    return std::nullopt;
  };
  if (auto w = dimension(tag::kPixelXDimension, tag::kImageWidth)) r.width = *w;
  if (auto h = dimension(tag::kPixelYDimension, tag::kImageLength)) r.height = *h;

  auto lat = gps_coordinate(exif, tag::kGpsLatitude, tag::kGpsLatitudeRef, 'S');
  auto lon = gps_coordinate(exif, tag::kGpsLongitude, tag::kGpsLongitudeRef, 'W');
  // Half a position is dropped; the altitude is optional.
  if (lat && lon) {
    GeoPoint g{*lat, *lon, std::nullopt};
    if (const ExifValue* v = exif.get(tag::kGpsAltitude, C::gps))
      if (auto a = v->rational(0); a && a->den != 0) {
        double alt = double(a->num) / double(a->den);
        // Reference 1 means below sea level. A missing reference compares unequal to 1 and leaves
        // the altitude positive.
        g.alt = gps_altitude_ref(exif) == 1u ? -alt : alt;
      }
    r.gps = g;
  }

  bool exposure = has_tag(exif, tag::kExposureTime) || has_tag(exif, tag::kFNumber) || has_tag(exif, tag::kIso);
  // Must run after make and model are set above; values the record already held count too.
  bool scanner = (r.make && dates::is_scanner_name(*r.make)) || (r.model && dates::is_scanner_name(*r.model));
  // A photo without exposure time, f-number and ISO counts as a scan. A focal length alone does
  // not change that but does set camera_exposure, so both flags can be true.
  r.is_scan = scanner || !exposure;
  r.camera_exposure = exposure || has_tag(exif, tag::kFocalLength);

  if (const ExifValue* v = exif.get(tag::kUserComment, C::exif))
    if (auto c = user_comment(*v)) r.user_comment = std::move(c);
  if (const ExifValue* v = exif.get(tag::kMakerNote, C::exif))
    if (v->type == kUndefined) apple_maker_note(v->data, r);
}

}  // namespace lu::read
