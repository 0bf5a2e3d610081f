// Where a backup may go. The check keeps the backup away from the library and from
// every source, refuses the top folder of a volume (a backup gets a folder of its own on
// the disk, never loose among whatever else the disk holds) and anything on the
// library's own disk, and requires a writable existing ancestor. It runs when a folder
// is proposed, when a run is started and again when the run begins on its thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::backup {

// The refusal codes, answered bare.
inline constexpr std::string_view kNotAbsolute = "not_absolute";
inline constexpr std::string_view kNotWritable = "not_writable";
inline constexpr std::string_view kVolumeRoot = "volume_root";
inline constexpr std::string_view kNoLibrary = "no_library";
inline constexpr std::string_view kLibraryNotFinished = "library_not_finished";
inline constexpr std::string_view kInsideLibrary = "inside_library";
inline constexpr std::string_view kContainsLibrary = "contains_library";
inline constexpr std::string_view kInsideSource = "inside_source";
inline constexpr std::string_view kContainsSource = "contains_source";
inline constexpr std::string_view kNotAFolder = "not_a_folder";
inline constexpr std::string_view kSameVolume = "same_volume";
// The name standing in for the library's when its path has no last name.
inline constexpr std::string_view kDefaultLibraryName = "Photo Library";

// A refusal travelling as an error: kind invalid input, the code as its text.
Error refusal_error(std::string_view code);

// The library a backup is made of, canonical when it resolves: "no_library" when none is
// chosen, "library_not_finished" before its build wrote "manifest-sha256.txt" (both
// refusal_error), or the database's error.
Result<std::filesystem::path> library_for_backup(sqlite::Connection& conn, std::int64_t job_id);

// The top folder of a mounted volume, "/" included (the path resolved already).
bool is_volume_root(const std::filesystem::path& resolved);

enum class SameVolume { yes, no, unknown };
// Whether the nearest existing ancestors of both paths lie on one device.
SameVolume same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

// The resolved backup folder, or the refusal code (a database error's text in its
// place), the tests in their fixed order.
std::expected<std::filesystem::path, std::string> check_target(sqlite::Connection& conn, std::int64_t job_id,
                                                               std::string_view path);

// The folder proposed for a chosen target: the target itself when it already holds a
// backup (or a library), does not exist yet or is an empty folder; else, and always for
// the top folder of a volume, "<library name> Backup" inside it.
std::filesystem::path propose_folder(const std::filesystem::path& library, const std::filesystem::path& target);

}  // namespace lu::backup
