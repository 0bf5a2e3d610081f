// The games' commands: game_twins, game_photos, game_feedback and game_suggest_year.
// Each runs as a task, holds the shared connection for its whole length and answers its
// errors (refusals included) as logged texts; the picking and recording is lu::games.
#pragma once

#include "src/lib.hpp"

namespace lu::app::commands {

// game_twins {count}: TwinPair[].
CommandResult game_twins(Call& call);
// game_photos {dated, undated}: GamePhotos.
CommandResult game_photos(Call& call);
// game_feedback {groupId, kind}: null.
CommandResult game_feedback(Call& call);
// game_suggest_year {fileId, year}: null.
CommandResult game_suggest_year(Call& call);

}  // namespace lu::app::commands
