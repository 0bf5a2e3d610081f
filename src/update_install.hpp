// Puts a verified update in place beside the running program, through the write guard.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace lu::app {

// Writes the bytes of release `version` as "<program>-<version>" in the program's folder:
// a new file, synced, moved in without replacing anything, made executable. Then the two
// names trade places in one step (renameat2 RENAME_EXCHANGE), so that the program's own
// name starts the new release from now on and the previous one stays beside it under
// "<program>-<current_version>". Where the folder cannot trade names, the new release
// keeps its versioned name and is what the restart runs. A file of that name that
// already holds exactly these bytes (an install that did not get to restart) is used as
// it is. Answers the program to run on restart. `version` must be dot-separated numbers
// (the updater checked it).
std::expected<std::filesystem::path, std::string> install_update(const std::filesystem::path& program,
                                                                 std::string_view current_version,
                                                                 std::string_view version,
                                                                 std::span<const std::uint8_t> bytes);

}  // namespace lu::app
