// The review commands served by the dispatcher: save_decision and clear_decision change
// the person's choice for one look-alike group, merge_plan shows which facts a keeper's
// library copy takes from the other files of its group. Never changes a decision once
// the library build has started, and never writes when it refuses.
#pragma once

#include <expected>
#include <string>

#include "core/review/review.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

// The decision from the checked fields of the "decision" argument: keeper_file_id null or
// absent for no keeper, saved_file_ids absent or null for none.
review::Decision decision_of(const CheckedArgs& fields);

CommandResult save_decision(Call& call);
CommandResult clear_decision(Call& call);
CommandResult merge_plan(Call& call);

}  // namespace lu::app::commands
