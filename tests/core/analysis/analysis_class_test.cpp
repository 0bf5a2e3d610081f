/*
 * Pins the words of two enums, the analysis classes and the ledger outcomes. Parsing takes the
 * exact bytes, so another case, a trailing space or a partial word gives nothing, and codes 0 to 6
 * of both must survive the trip to a word and back.
 */
#include "core/analysis/analysis_class.hpp"

#include <gtest/gtest.h>

#include "core/store/db_ledger_outcome.hpp"

namespace lu::analysis {
namespace {

TEST(AnalysisClass, WordsAreReadByteForByte) {
  const std::pair<std::string_view, std::optional<AnalysisClass>> cases[] = {
      {"burst", AnalysisClass::burst},
      {"Burst", std::nullopt},
      {"burst ", std::nullopt},
      {"bursts", std::nullopt},
      {"screenshot", AnalysisClass::screenshot},
      {"same_photo", AnalysisClass::same_photo},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(class_from_str(text), want) << text;
}

TEST(AnalysisClass, EveryClassRoundTripsInCodeOrderAndOnlyCopiesAreAuto) {
  // The codes are cast straight to the enum, so the numbering itself is under test: is_auto must
  // hold for 0 and 1 and fail for 2 to 6. A new or moved class means changing these bounds.
  for (std::uint8_t code = 0; code < 7; ++code) {
    auto c = static_cast<AnalysisClass>(code);
    EXPECT_EQ(class_from_str(class_word(c)), c);
    EXPECT_EQ(is_auto(c), code < 2);
    std::string json;
    write_class_name(json, c);
    EXPECT_EQ(json, "\"" + std::string(class_word(c)) + "\"");
  }
  EXPECT_EQ(class_word(AnalysisClass::smaller_copy), "smaller_copy");
}

TEST(LedgerOutcomeWords, ReadByteForByteAndRoundTrip) {
  EXPECT_EQ(db::parse_outcome("skipped"), LedgerOutcome::skipped);
  EXPECT_EQ(db::parse_outcome("skipped_non_media"), LedgerOutcome::skipped_non_media);
  EXPECT_EQ(db::parse_outcome("skip"), std::nullopt);
  EXPECT_EQ(db::parse_outcome(""), std::nullopt);
  EXPECT_EQ(db::parse_outcome("Kept"), std::nullopt);
  for (int code = 0; code < 7; ++code) {
    auto o = static_cast<LedgerOutcome>(code);
    EXPECT_EQ(db::parse_outcome(outcome_code(o)), o);
  }
}

}  // namespace
}  // namespace lu::analysis
