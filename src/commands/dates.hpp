// The date-repair commands: dates_summary answers what the repair found and did;
// clock_offset_decide and date_suggestion_decide take the person's decision and answer
// the summary anew; date_folder dates an undated folder of the plan and answers its
// pending suggestion. The engine (core/repair/repair_decide, repair_summary) checks and
// stores; these bodies hold the shared connection's lock from the first query to the
// answer, and answer a refusal or failure as its text (logged).
#pragma once

#include "core/repair/repair_summary.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

CommandResult dates_summary(Call& call);
CommandResult clock_offset_decide(Call& call);
CommandResult date_suggestion_decide(Call& call);
CommandResult date_folder(Call& call);

}  // namespace lu::app::commands
