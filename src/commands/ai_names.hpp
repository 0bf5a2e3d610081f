// AI event names on the application side: the feature's switch and status, the run on
// the "ai-names" job thread with its progress and final events, its cancel, and the
// person's decisions on suggestions. The run starts only when the feature is on and
// the tool is found, conflicts with no other job, and holds its slot until its final
// event has gone out. The engine is core/ai_names/.
#pragma once

#include <string>
#include <string_view>

#include "src/commands/job_runner.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

// The code of a run's whole failure: the message's text before its first ':' when it
// holds no blank (empty when the message begins with ':'), else "error".
std::string run_error_code(std::string_view message);

CommandResult ai_names_status(Call& call);
CommandResult ai_names_set_enabled(Call& call);
CommandResult ai_names_run(Call& call);
CommandResult ai_names_cancel(Call& call);
CommandResult ai_names_suggestions(Call& call);
CommandResult ai_names_decide(Call& call);

}  // namespace lu::app::commands
