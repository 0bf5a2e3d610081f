/*
 * Makes a folder name from a title in one pass of pure string steps.
 */
#include "core/organize/organize_event_name.hpp"

#include "core/base/text.hpp"
#include "core/source/dates.hpp"
#include "core/store/safe_name.hpp"

namespace lu::organize {

namespace {

constexpr std::size_t kMaxChars = 80;

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  // Steps by whole characters, so the limit counts characters, not bytes.
  for (std::size_t i = 0; i < n && at < s.size(); ++i) at += text::first_char_len(s.substr(at));
  return s.substr(0, at);
}

}  // namespace

std::string event_name(std::string_view title) {
  std::string tidy = dates::tidy_title(title);
  // Trimming follows the cut because the cut can leave white space at the end.
  return safe_name::sanitize(text::trim_white_space(first_chars(tidy, kMaxChars)));
}

}  // namespace lu::organize
