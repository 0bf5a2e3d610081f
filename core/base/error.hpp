// Errors carried up as values: an I/O-style kind that callers test, and the text a
// person will see (path and system reason included). No exception crosses a module
// boundary; the application turns an Error into its text at the command edge.
#pragma once

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lu {

// The kinds callers branch on. Everything that is not one of the first five (or an
// interrupted call, or a pause) is `other`
// (database and zip-reader failures, whose text is the library's own message).
enum class ErrorKind {
  already_exists,
  not_found,
  permission_denied,
  invalid_input,
  invalid_data,
  other,
  // A system call cut short by a signal (EINTR): readers that loop repeat the call.
  interrupted,
  // A long job that stopped on purpose at a point where it can resume (the library
  // build's pause): no failure, and nothing to repeat. A kind of its own, so the job
  // tells it from every failure without reading its text.
  paused,
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string text;
  // Set by read::source_read_error: the failed read was of a source file, so a copy
  // can tell a source that changed or vanished from a fault of its destination.
  bool source_read = false;
  // The system's errno when the error is one (from_errno), else 0.
  int os_error = 0;
  // A write that found no room (Error::disk_full, and an errno that is_disk_full_errno
  // names). The kind stays what it was, so callers that branch on it are unchanged.
  bool out_of_space = false;
  // Set by the SQLite wrapper: the database's own failure (text: SQLite's message).
  bool database = false;

  // A system error from an errno value: kind from the code, text as
  // "<strerror> (os error N)", the value kept in os_error.
  static Error from_errno(int err);
  static Error other(std::string text) { return {ErrorKind::other, std::move(text)}; }
  static Error denied(std::string text) { return {ErrorKind::permission_denied, std::move(text)}; }
  static Error invalid_data(std::string text) { return {ErrorKind::invalid_data, std::move(text)}; }
  static Error invalid_input(std::string text) { return {ErrorKind::invalid_input, std::move(text)}; }
  // A write that found no room (ENOSPC, EDQUOT, SQLite's SQLITE_FULL): "the disk is full",
  // then the system's or the library's own words in brackets, so a person reads the cause
  // first whichever layer met it. Kind other, marked out_of_space.
  static Error disk_full(std::string_view detail);
};

// Whether an errno value means that the disk (or the user's quota on it) is full.
inline bool is_disk_full_errno(int err) { return err == ENOSPC || err == EDQUOT; }

// An engine result: a value or the Error that stopped it. A std::expected that the
// compiler will not let a caller drop unread (the standard type is not marked so in
// every library), so a failed write or query is never lost by forgetting to look.
// Converts both ways with std::expected<T, Error>. Where dropping one is deliberate,
// cast it to void and say why.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail_errno(int err) { return std::unexpected<Error>(Error::from_errno(err)); }

ErrorKind kind_of_errno(int err);

// Text of bytes for people: valid UTF-8 kept, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace lu
