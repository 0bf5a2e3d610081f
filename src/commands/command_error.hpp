// A command's failure as it crosses to the page: the text, exactly as people and tests
// read it, and a code beside it that the page branches on instead of reading the text.
// Every code is named here, in one table (command_error.cpp):
//   - a refusal whose text is a bare lower-case code ("busy") or begins with one and a
//     colon ("no_library: choose where ..."): that code, the system's own convention;
//   - an engine failure (lu::Error): a code from its kind and marks ("not_found",
//     "permission_denied", "disk_full", "database", "io", ...);
//   - "invalid_args" (argument checks), "internal" (a body that failed inside),
//     "unavailable" (the poisoned database or slot), "refused" (a sentence for people).
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace lu::app {

struct CommandError {
  std::string code;
  std::string text;

  // A refusal or other failure known by its text alone: the code is read from the text
  // (code_of_text). Implicit, so that a body answers std::unexpected("busy") as before.
  CommandError(std::string text_in) : code(code_of_text(text_in)), text(std::move(text_in)) {}
  CommandError(std::string_view text_in) : CommandError(std::string(text_in)) {}
  CommandError(const char* text_in) : CommandError(std::string(text_in)) {}
  // A failure whose code is known where it is made.
  CommandError(std::string code_in, std::string text_in) : code(std::move(code_in)), text(std::move(text_in)) {}
  // An engine failure, unlogged (commands::error_text logs it too): its text, the code
  // of its kind.
  explicit CommandError(const Error& error) : code(code_of(error)), text(error.text) {}

  // The code of a failure known only by its text.
  static std::string code_of_text(std::string_view text);
  // The code of an engine failure.
  static std::string code_of(const Error& error);
  // The code of a system errno, as code_of names an Error::from_errno of it.
  static std::string code_of_errno(int err);
};

// Codes that the dispatcher gives where it makes the failure.
inline constexpr std::string_view kInvalidArgs = "invalid_args";
inline constexpr std::string_view kInternal = "internal";

}  // namespace lu::app
