// Small commands served by the dispatcher itself: whether an analysis runs, and the
// credit lines of the About dialog. Neither writes anything.
#pragma once

#include "src/lib.hpp"

namespace lu::app::commands {

// analysis_running: true while the analysis slot is filled (a poisoned slot reads false).
CommandResult analysis_running(Call& call);

// attributions: the four credit lines, the same on every call.
CommandResult attributions(Call& call);

}  // namespace lu::app::commands
