#include "src/commands/command_error.hpp"

#include <cerrno>

#include "src/commands/state.hpp"

namespace lu::app {

namespace {

bool is_code_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

// The length of the lower-case code at the start of `text` (0 when there is none).
std::size_t code_length(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_code_char(text[n])) ++n;
  return n;
}

}  // namespace

std::string CommandError::code_of_text(std::string_view text) {
  // The two texts of a failure inside an earlier task that poisoned what it held.
  if (text == kDbPoisoned || text == kPoisonedLock) return "unavailable";
  std::size_t n = code_length(text);
  if (n > 0 && (n == text.size() || text[n] == ':')) return std::string(text.substr(0, n));
  return "refused";
}

std::string CommandError::code_of(const Error& error) {
  if (error.out_of_space) return "disk_full";
  if (error.database) return "database";
  switch (error.kind) {
    case ErrorKind::already_exists: return "already_exists";
    case ErrorKind::not_found: return "not_found";
    case ErrorKind::permission_denied: return "permission_denied";
    case ErrorKind::invalid_input: return "invalid_input";
    case ErrorKind::invalid_data: return "invalid_data";
    case ErrorKind::interrupted: return "interrupted";
    // To the page a deliberate pause is a stop like an interrupted call (errorText.ts
    // words both as stopped): the one code keeps what the page reads as it was.
    case ErrorKind::paused: return "interrupted";
    case ErrorKind::other: break;
  }
  switch (error.os_error) {
    case EROFS: return "read_only";
    // A device that failed or went away: the disk's own trouble.
    case EIO: case ENXIO: return "io";
    // Any other failure (another errno, a library's message) names nothing the page can
    // say more about than its text does.
    default: return "other";
  }
}

std::string CommandError::code_of_errno(int err) { return code_of(Error::from_errno(err)); }

}  // namespace lu::app
