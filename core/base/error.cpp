/*
 * Turns errno values into Errors that carry a kind to branch on and a text to show, and makes
 * arbitrary bytes printable as UTF-8. from_errno takes the kind from kind_of_errno and the
 * out_of_space mark from is_disk_full_errno, so ENOSPC has kind other and is still recognisable.
 * lossy_utf8 walks its input with utf8_seq_len, which judges one sequence at a time.
 */
#include "core/base/error.hpp"

#include <cerrno>
#include <cstring>

namespace lu {

ErrorKind kind_of_errno(int err) {
  switch (err) {
    case EEXIST: case ENOTEMPTY: return ErrorKind::already_exists;
    case ENOENT: return ErrorKind::not_found;
    case EACCES: case EPERM: return ErrorKind::permission_denied;
    case EINVAL: return ErrorKind::invalid_input;
    case EINTR: return ErrorKind::interrupted;
    default: return ErrorKind::other;
  }
}

Error Error::disk_full(std::string_view detail) {
  std::string text = "the disk is full";
  if (!detail.empty()) text += " (" + std::string(detail) + ")";
  Error e{ErrorKind::other, std::move(text)};
  e.out_of_space = true;
  return e;
}

Error Error::from_errno(int err) {
  Error e{kind_of_errno(err), std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
  e.os_error = err;
  e.out_of_space = is_disk_full_errno(err);
  return e;
}

namespace {
// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid.
size_t utf8_seq_len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  // Lead bytes 0x80 to 0xC1 get length 0: they are continuation bytes or could only begin an
  // overlong form. 0xE2 gives 3, so with two bytes left the bounds test below rejects it before
  // b() can read past the end.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  unsigned char c1 = b(i + 1);
  if (c == 0xE0 && c1 < 0xA0) return 0;               // overlong
  if (c == 0xED && c1 >= 0xA0) return 0;              // surrogates
  if (c == 0xF0 && c1 < 0x90) return 0;               // overlong
  if (c == 0xF4 && c1 >= 0x90) return 0;              // above U+10FFFF
  return n;
}
}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_seq_len(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character after a broken lead survives: E2 41 gives
      // U+FFFD and then A.
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace lu
