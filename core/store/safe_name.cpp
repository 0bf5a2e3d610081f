/*
 * Turns text into names fit for storage and into keys for comparing them. Both routes test for
 * plain ASCII first and then work on the bytes directly; other text passes through ICU as UTF-16
 * and comes back as UTF-8. Cleaning runs in a fixed order: forbidden characters, the ends, device
 * stems, and the length cut last, because the device prefix adds a byte. No state is shared
 * between calls.
 */
#include "core/store/safe_name.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <array>

namespace lu::safe_name {

namespace {

constexpr std::size_t kNameLimit = 240;
constexpr std::size_t kMaxExtension = 16;

icu::UnicodeString to_nfc(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return u;  // ICU data missing: keep the text as it is
  icu::UnicodeString out = norm->normalize(u, status);
  return U_FAILURE(status) ? u : out;
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_forbidden(UChar32 c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

std::string replace_forbidden(const icu::UnicodeString& u) {
  icu::UnicodeString out;
  for (std::int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    out.append(is_forbidden(c) ? UChar32('_') : c);
    // A character above U+FFFF takes two UTF-16 units; a step of one would visit its second half
    // as a character of its own.
    i += U16_LENGTH(c);
  }
  return to_utf8(out);
}

void trim_trailing_dots_spaces(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

std::string trim_ends(std::string s) {
  std::size_t lead = s.find_first_not_of(' ');
  s.erase(0, lead == std::string::npos ? s.size() : lead);
  trim_trailing_dots_spaces(s);
  return s;
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, and COM/LPT followed by one digit or one of
// the superscripts 1, 2, 3, all of which Windows treats as devices whatever follows.
bool is_device_stem(std::string stem) {
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static constexpr std::array<std::string_view, 6> kFixed = {"CON", "PRN", "AUX", "NUL",
                                                             "CONIN$", "CONOUT$"};
  for (auto d : kFixed)
    if (stem == d) return true;
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
  // A bare "COM" leaves an empty tail and "COM10" a two-byte one, so neither matches, while "COM1"
  // does.
  std::string_view tail = std::string_view(stem).substr(3);
  if (tail.size() == 1) return tail[0] >= '0' && tail[0] <= '9';
  return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";  // ¹ ² ³
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Plain ASCII is its own NFC form and its root-locale lower case is the ASCII one, so
// the common file name skips ICU (the plan computes keys of every file of a library).
bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Takes ASCII only: the 0x80 to 0x9F test in is_forbidden would hit bytes inside UTF-8 sequences,
// such as the second byte of "À" (C3 80).
std::string replace_forbidden_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (is_forbidden(static_cast<unsigned char>(c))) c = '_';
  return out;
}

}  // namespace

std::string sanitize(std::string_view text) {
  std::string name = trim_ends(is_ascii(text) ? replace_forbidden_ascii(text) : replace_forbidden(to_nfc(text)));
  if (name.empty()) return "_";
  // Cut at the first dot, not the last: "con .tar.gz" gives "con ", trimmed to "con", and the name
  // becomes "_con .tar.gz".
  std::string stem = name.substr(0, name.find('.'));
  trim_trailing_dots_spaces(stem);
  if (!stem.empty() && is_device_stem(stem)) name.insert(0, "_");
  return truncate(name, kNameLimit);
}

std::string truncate(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  std::string_view ext;
  std::string_view stem = name;
  auto dot = name.rfind('.');
  // A dot at position 0 starts no extension, so ".profile" is all stem.
  if (dot != std::string_view::npos && dot != 0 && name.size() - dot <= kMaxExtension) {
    ext = name.substr(dot);
    stem = name.substr(0, dot);
  }
  // With limit 240 and ".jpeg", 235 bytes are left for the stem. The loop then backs out of a
  // split character: "éé" cut at 3 would end inside the second "é", so keep falls to 2.
  std::size_t keep = ext.size() >= limit ? 0 : std::min(stem.size(), limit - ext.size());
  while (keep > 0 && keep < stem.size() && is_continuation(stem[keep])) --keep;
  std::string out(stem.substr(0, keep));
  trim_trailing_dots_spaces(out);
  out += ext;
  if (out.empty() || out.front() == '.') out.insert(0, "_");
  return out;
}

std::string nfc(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = to_nfc(text);
  // The root locale keeps keys independent of the user's language; Turkish rules would turn "I"
  // into a dotless "ı", unlike the ASCII path.
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

}  // namespace lu::safe_name
