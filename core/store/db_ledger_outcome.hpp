// The fate of one scanned file in the ledger. The words are stored in the job database
// and shown in reports, so they never change.
#pragma once

#include <optional>
#include <string_view>

namespace lu {

enum class LedgerOutcome {
  kept,
  duplicate_of,
  merged_into,
  set_aside,
  unreadable,
  skipped_non_media,
  skipped,
};

// The stored word of an outcome ("kept", "duplicate_of", ...).
constexpr std::string_view outcome_code(LedgerOutcome o) {
  switch (o) {
    case LedgerOutcome::kept: return "kept";
    case LedgerOutcome::duplicate_of: return "duplicate_of";
    case LedgerOutcome::merged_into: return "merged_into";
    case LedgerOutcome::set_aside: return "set_aside";
    case LedgerOutcome::unreadable: return "unreadable";
    case LedgerOutcome::skipped_non_media: return "skipped_non_media";
    case LedgerOutcome::skipped: return "skipped";
  }
  return "skipped";
}

namespace db {

// The outcome whose stored word equals `text` byte for byte; none for any other text
// (no trimming, no case folding: a stored word is never guessed at).
constexpr std::optional<LedgerOutcome> parse_outcome(std::string_view text) {
  constexpr LedgerOutcome all[] = {LedgerOutcome::kept,      LedgerOutcome::duplicate_of,
                                   LedgerOutcome::merged_into, LedgerOutcome::set_aside,
                                   LedgerOutcome::unreadable, LedgerOutcome::skipped_non_media,
                                   LedgerOutcome::skipped};
  for (LedgerOutcome o : all)
    if (outcome_code(o) == text) return o;
  return std::nullopt;
}

}  // namespace db

}  // namespace lu
