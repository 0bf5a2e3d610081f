/*
 * Case mapping, trimming, validity checks, counting, path splitting and number parsing over UTF-8
 * bytes. Case mapping and the validity check test for pure ASCII first and convert through ICU's
 * UTF-16 strings only when that fails. Trimming and counting decode in place, one code point at a
 * time, where a negative code point marks a bad sequence. Path splitting and number parsing
 * compare single bytes, since no byte of a multi-byte character equals an ASCII one.
 */
#include "core/base/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>

#include "core/base/error.hpp"

namespace lu::text {

namespace {

bool is_ascii(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
  // test.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// ICU's fromUTF8 maps invalid sequences to U+FFFD, which is the text we want to show.
icu::UnicodeString from_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}

// Decodes the code point at `i` (advancing it); negative for an invalid sequence.
UChar32 next_cp(std::string_view s, std::int32_t& i) {
  UChar32 c = 0;
  // U8_NEXT reads the byte at i before any length check, so callers must ensure i < s.size().
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(s.size()), c);
  return c;
}

}  // namespace

std::string to_lower(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return to_utf8(from_utf8(s).toLower(icu::Locale::getRoot()));
}

std::string to_upper(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return to_utf8(from_utf8(s).toUpper(icu::Locale::getRoot()));
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim_white_space(std::string_view s) {
  // Large texts are rare here; very long inputs are still linear (one pass per end).
  std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t i = begin;
    UChar32 c = next_cp(s, i);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    // Moves only past a character accepted as white space, so a break leaves begin on the first
    // byte to keep.
    begin = i;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t i = end;
    UChar32 c = 0;
    // With begin as the lower limit, the backward step can't reach into the part already trimmed;
    // an all-space text skips this loop and gives an empty view.
    U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), begin, i, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_valid_utf8(std::string_view s) {
  if (is_ascii(s)) return true;
  // Replacing bad sequences changes the bytes, so equality means there were none; a U+FFFD already
  // in the text survives unchanged.
  return lossy_utf8(s) == s;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t count = 0;
  // Terminates because first_char_len gives at least 1 for non-empty text.
  for (std::size_t at = 0; at < s.size(); at += first_char_len(s.substr(at))) ++count;
  return count;
}

std::size_t first_char_len(std::string_view s) {
  if (s.empty()) return 0;
  std::int32_t i = 0;
  UChar32 c = next_cp(s.substr(0, std::min<std::size_t>(s.size(), 4)), i);
  // ICU may step over several bytes of a broken sequence, so i is ignored then: E2 82 41 counts as
  // three.
  return c < 0 ? 1 : static_cast<std::size_t>(i);
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    // The end acts as a final separator that flushes the last part, and is tested first so path[i]
    // stays in range.
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string_view last_component(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
  // For "a/b//", end stops at 3 and begin at 2, giving "b".
  std::size_t begin = end;
  while (begin > 0 && path[begin - 1] != '/' && path[begin - 1] != '\\') --begin;
  return path.substr(begin, end - begin);
}

std::optional<std::int32_t> parse_i32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : s) {
    value = value * 10 + (c - '0');
    // The limit is one above INT32_MAX so that "-2147483648" gets through; the range check below
    // rejects the same digits without the minus. Leaving early also keeps long inputs from
    // overflowing value.
    if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits alone can still be too large: "4294967296" sets ec.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace lu::text
