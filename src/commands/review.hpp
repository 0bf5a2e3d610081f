// The review commands served by the dispatcher: review_groups pages a class's groups in
// review order; save_decision, clear_decision and apply_to_all change the person's
// choices, class_rule sums up what accepting a whole class would do, merge_plan shows
// which facts a keeper's library copy takes from the other files of its group. Never changes a decision once
// the library build has started, and never writes when it refuses.
#pragma once

#include <expected>
#include <string>

#include "core/analysis/analysis_class.hpp"
#include "core/review/review.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

// The decision from the checked fields of the "decision" argument: keeper_file_id null or
// absent for no keeper, saved_file_ids absent or null for none.
review::Decision decision_of(const CheckedArgs& fields);

// The class argument of the review commands: trimmed, then the exact class word; refuses
// "Unknown class: <text as sent>" and, for duplicate and same_photo, "Proven copies are
// not reviewed.".
std::expected<analysis::AnalysisClass, std::string> parse_review_class(std::string_view text);

CommandResult save_decision(Call& call);
CommandResult clear_decision(Call& call);
CommandResult merge_plan(Call& call);
CommandResult class_rule(Call& call);
CommandResult apply_to_all(Call& call);
CommandResult review_groups(Call& call);

}  // namespace lu::app::commands
