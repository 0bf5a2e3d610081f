/*
 * Gives each failure code its fixed word, spelled like the enumerator.
 */
#include "core/ai_names/ai_names_records.hpp"

namespace lu::ai_names {

std::string_view code_word(ErrorCode code) {
  switch (code) {
    case ErrorCode::cli_missing: return "cli_missing";
    case ErrorCode::not_signed_in: return "not_signed_in";
    case ErrorCode::rate_limited: return "rate_limited";
    case ErrorCode::timeout: return "timeout";
    case ErrorCode::invalid_output: return "invalid_output";
    case ErrorCode::cli_failed: return "cli_failed";
    case ErrorCode::cancelled: return "cancelled";
  }
  // Reached only by a value that matches no enumerator; it then reads as a general failure.
  return "cli_failed";
}

}  // namespace lu::ai_names
