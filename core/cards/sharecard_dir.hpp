// Where rendered share cards live: the folder "lumbra-cards" of the system's temporary
// folder, and the check that it is this user's own before a card is written, pruned or
// served from it.
#pragma once

#include <filesystem>

#include "core/base/error.hpp"

namespace lu::sharecard {

// TMPDIR (when set and non-empty) or /tmp, followed by "lumbra-cards".
std::filesystem::path cards_dir();

// The temporary folder is shared by every user of the machine, and a card shows people's
// photos: the cards folder must be a real folder (not a link) of this user that no one
// else may write to. An absent folder passes (it is made with the owner's bits alone).
// Error (permission denied): "the cards folder <path> is not yours alone".
Status check_cards_dir(const std::filesystem::path& folder);

}  // namespace lu::sharecard
