// The classes of analysis groups and their stored words. Assumes the words are stored
// and sent exactly as written here; never trims or folds letter case when reading one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lu::analysis {

// In code order, which is also the order groups are listed in. The first two are proven
// copies, set aside without review.
enum class AnalysisClass : std::uint8_t {
  duplicate = 0,
  same_photo = 1,
  resaved = 2,
  smaller_copy = 3,
  burst = 4,
  lookalike = 5,
  screenshot = 6,
};

inline constexpr std::string_view kClassWords[] = {"duplicate", "same_photo", "resaved", "smaller_copy",
                                                   "burst",     "lookalike",  "screenshot"};

// The stored word of a class.
inline std::string_view class_word(AnalysisClass c) { return kClassWords[static_cast<std::uint8_t>(c)]; }

// The class whose word equals `text` byte for byte; none for any other text.
inline std::optional<AnalysisClass> class_from_str(std::string_view text) {
  for (std::uint8_t i = 0; i < 7; ++i) {
    if (kClassWords[i] == text) return static_cast<AnalysisClass>(i);
  }
  return std::nullopt;
}

// Appends the class's word as a JSON string (the words need no escaping), as the
// resume store and the answers to the user interface write it.
inline void write_class_name(std::string& json, AnalysisClass c) {
  json += '"';
  json += class_word(c);
  json += '"';
}

// Proven copies (duplicate, same_photo): set aside without review.
inline bool is_auto(AnalysisClass c) { return static_cast<std::uint8_t>(c) < 2; }

}  // namespace lu::analysis
