// Unicode text helpers shared by the engine: full case mapping (ICU, root locale),
// Unicode white space, UTF-8 checks and scalar counts, path components, and reading
// numbers that accept ASCII digits only. Pure functions: no state, no I/O, no locks.
// Invalid UTF-8 never fails a call; where a result must be text, invalid sequences
// become U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lu::text {

// Full Unicode lower-case mapping in the root locale ("İ" gives "i̇", "ẞ" gives "ß");
// ASCII text takes a fast path. Invalid UTF-8 sequences become U+FFFD.
std::string to_lower(std::string_view s);
// Full Unicode upper-case mapping in the root locale ("ß" gives "SS").
std::string to_upper(std::string_view s);

// True for a code point with the Unicode White_Space property.
bool is_white_space(char32_t c);
// The text without Unicode white space at either end (a view into `s`). Trimming
// stops at an invalid UTF-8 sequence, which is never white space.
std::string_view trim_white_space(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Number of Unicode scalar values; each byte of an invalid sequence counts as one.
std::size_t scalar_count(std::string_view s);
// Appends the UTF-8 encoding of one code point (the caller passes a valid scalar value).
void append_utf8(std::string& out, char32_t c);
// Byte length of the first character of `s` (1 for an invalid byte, 0 for empty `s`).
std::size_t first_char_len(std::string_view s);

// The components of a relative path split at every "/" and every "\", with empty
// components (leading, trailing or doubled separators) dropped. Views into `path`.
std::vector<std::string_view> path_components(std::string_view path);
// The last component of `path` as above; empty when there is none.
std::string_view last_component(std::string_view path);

// ASCII-only number readers: the whole text must be the number. `parse_i32` accepts
// one leading "+" or "-"; any other character, an empty text or an overflow gives none.
std::optional<std::int32_t> parse_i32(std::string_view s);
std::optional<std::uint32_t> parse_u32(std::string_view s);

}  // namespace lu::text
