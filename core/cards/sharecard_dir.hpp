// Where rendered share cards live: the folder "lumbra-cards" of the system's temporary
// folder. Only the path; nothing here creates or reads it.
#pragma once

#include <filesystem>

namespace lu::sharecard {

// TMPDIR (when set and non-empty) or /tmp, followed by "lumbra-cards".
std::filesystem::path cards_dir();

}  // namespace lu::sharecard
