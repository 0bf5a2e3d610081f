// The feedback games: pairs of photos from comparison groups, dated and undated photos
// picked at random without sorting the files table, the player's "same" / "not same"
// feedback (kept in game_feedback, which nothing else reads) and guessed years (kept as
// "game_guess" date suggestions for the date repair). Picking costs a bounded number of
// index seeks, whatever the size of the job. The SQL texts are fixed here; every value
// is bound as a parameter. Never changes a file row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::games {

// The most pairs or photos one call hands out.
inline constexpr std::uint32_t kMaxPick = 200;
// The earliest year a photo may carry in the games.
inline constexpr std::int32_t kFirstYear = 1826;

// Refusals, each followed by its value where it has one.
inline constexpr std::string_view kUnknownFeedback = "Unknown feedback: ";
inline constexpr std::string_view kNoGroup = "no group ";
inline constexpr std::string_view kYearOutOfRange = "Year out of range: ";
inline constexpr std::string_view kNoFile = "no file ";
inline constexpr std::string_view kAlreadyDated = "This photo already has a date.";

struct TwinPair {
  std::int64_t group_id = 0;
  std::string cls;  // the group's class as stored
  std::int64_t a = 0, b = 0;
};

struct DatedPhoto {
  std::int64_t file_id = 0;
  std::int32_t year = 0;
};

struct GamePhotos {
  std::vector<DatedPhoto> dated;
  std::vector<std::int64_t> undated;
  std::optional<DatedPhoto> oldest;
};

// Which photos pick_photos draws from: photos whose date's year lies from kFirstYear to
// the current year, or photos without a date and without any date suggestion.
enum class PhotoSet { dated, undated };

// Up to min(count, 200) pairs of the first two playable photos (keeper first) of groups
// of every class but screenshot, the groups in random order, reading at most three
// groups per pair asked. Errors: the database's.
Result<std::vector<TwinPair>> pick_twins(sqlite::Connection& conn, std::int64_t job, std::uint32_t count);

// Up to `count` distinct playable photos of the set, (file id, best_date), found by at
// most 4 x count random probes of the id range; `seed` is the SplitMix64 state, advanced
// in place. Errors: the database's.
Result<std::vector<std::pair<std::int64_t, std::optional<std::string>>>> pick_photos(
    sqlite::Connection& conn, std::int64_t job, PhotoSet set, std::int32_t current_year, std::uint32_t count,
    std::uint64_t& seed);

// The answer of game_photos with the given generator state and current year. Errors: the
// database's.
Result<GamePhotos> photo_sets(sqlite::Connection& conn, std::int64_t job, std::uint32_t dated, std::uint32_t undated,
                              std::uint64_t seed, std::int32_t current_year);

// Records the feedback on a group with its members' ids and digests at this time.
// Refusals: kUnknownFeedback + the trimmed kind (other than "same" or "not_same"),
// kNoGroup + the id. Errors: the database's.
Status record_feedback(sqlite::Connection& conn, std::int64_t job, std::int64_t group_id, std::string_view kind);

// Inserts one game_feedback row, retrying a busy or locked database every 40 ms, nine
// attempts in all. Errors: the database's, after the last attempt.
Status insert_feedback(sqlite::Connection& conn, std::int64_t job, std::int64_t group_id,
                       const std::optional<std::string>& cls, const std::string& file_ids,
                       const std::string& blake3s, const std::string& kind);

// Stores (or replaces) the player's year for an undated file as a "game_guess" date
// suggestion, keeping its status, and raises the job's revision with it (the caller
// refreshes the derived rows next: an accepted guess dates its file). Refusals: kYearOutOfRange + the year (before 1826 or
// after the current year), kNoFile + the id, kAlreadyDated. Errors: the database's.
Status suggest_year(sqlite::Connection& conn, std::int64_t job, std::int64_t file_id, std::int32_t year,
                    std::int32_t current_year);

// The year of today's UTC date (1970 before 1970), and the clock as a generator seed
// (nanoseconds since 1970, 0 before).
std::int32_t current_year();
std::uint64_t clock_seed();

// The next value of the SplitMix64 generator whose state is `state`.
std::uint64_t splitmix64(std::uint64_t& state);

}  // namespace lu::games
