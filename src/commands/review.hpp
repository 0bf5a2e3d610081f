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

// Reads the "decision" object: group_id required, keeper_file_id null or absent for no
// keeper, saved_file_ids absent or null for none; other keys are ignored.
std::expected<review::Decision, std::string> read_decision(const ArgReader& args);

CommandResult save_decision(Call& call);
CommandResult clear_decision(Call& call);
CommandResult merge_plan(Call& call);

}  // namespace lu::app::commands
