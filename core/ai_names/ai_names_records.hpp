// The small records of the AI event-name run: a failure with its code, a progress
// report, the result of a run, and the fixed list of occasion names that the prompt
// offers and the answer check maps answers onto. Pure data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lu::ai_names {

// Why the tool or a run failed. Stopping codes end a run early (cli_missing,
// not_signed_in, rate_limited, cancelled); the others fail one event only.
enum class ErrorCode { cli_missing, not_signed_in, rate_limited, timeout, invalid_output, cli_failed, cancelled };

std::string_view code_word(ErrorCode code);

struct AiNamesError {
  ErrorCode code = ErrorCode::cli_failed;
  std::string message;
  bool operator==(const AiNamesError&) const = default;
};

struct AiNamesProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string current;
  bool operator==(const AiNamesProgress&) const = default;
};

struct AiNamesDone {
  std::uint64_t total = 0;
  std::uint64_t suggested = 0;
  std::uint64_t cached = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::vector<std::pair<std::string, AiNamesError>> errors;  // (event key, failure), in event order
  std::optional<AiNamesError> stopped;
};

// The occasions in the order the prompt lists them; the first equal one wins a match.
inline constexpr std::array<std::string_view, 62> kOccasions{
    "Birthday",         "Wedding",          "Anniversary",     "Engagement",      "Baby shower",
    "Baby's first days", "Christening",     "Graduation",      "First day of school", "School play",
    "School trip",      "Sports day",       "Christmas",       "New Year",        "Easter",
    "Halloween",        "Thanksgiving",     "Ramadan",         "Eid",             "Hanukkah",
    "Diwali",           "Valentine's Day",  "Mother's Day",    "Father's Day",    "Family dinner",
    "Family gathering", "Visiting family",  "Reunion",         "Party",           "Barbecue",
    "Picnic",           "Beach day",        "Pool day",        "Boat trip",       "Fishing",
    "Hiking",           "Camping",          "Road trip",       "City trip",       "Sightseeing",
    "Ski trip",         "Snow day",         "Museum",          "Zoo",             "Aquarium",
    "Theme park",       "Playground",       "Park",            "Garden",          "Farm visit",
    "Concert",          "Festival",         "Fireworks",       "Carnival",        "Football match",
    "Sports",           "Restaurant",       "Cooking",         "Pets",            "Moving house",
    "At home",          "Everyday moments",
};

}  // namespace lu::ai_names
