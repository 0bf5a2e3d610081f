// Small commands served by the dispatcher itself: the credit lines of the About dialog.
// Writes nothing.
#pragma once

#include "src/lib.hpp"

namespace lu::app::commands {

// attributions: the four credit lines, the same on every call.
CommandResult attributions(Call& call);

}  // namespace lu::app::commands
