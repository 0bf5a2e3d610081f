// The review commands served by the dispatcher: review_groups pages a class's groups in
// review order; save_decision, clear_decision and apply_to_all change the person's
// choices (undo_apply_to_all takes back a class-wide one whole), class_rule sums up what
// accepting a whole class would do, merge_plan shows which facts a keeper's library copy
// takes from the other files of its group. The rules
// and the checked writes are the engine's (core/review/review_rules, review_page,
// review_merge_plan); these bodies read the checked arguments, call it under the shared
// connection's lock and write its records as JSON. A class argument is read by
// review::parse_review_class, whose refusals are answered as they are.
#pragma once

#include "core/review/review.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

// The decision from the checked fields of the "decision" argument: keeper_file_id null or
// absent for no keeper, saved_file_ids absent or null for none.
review::Decision decision_of(const CheckedArgs& fields);

CommandResult save_decision(Call& call);
CommandResult clear_decision(Call& call);
CommandResult merge_plan(Call& call);
CommandResult class_rule(Call& call);
CommandResult apply_to_all(Call& call);
CommandResult undo_apply_to_all(Call& call);
CommandResult review_groups(Call& call);

}  // namespace lu::app::commands
