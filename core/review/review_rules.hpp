// The review's rules and its checked writes: which classes a person reviews, what a
// decision must satisfy against its group, the form in which its saved ids are stored,
// and the three writes of decisions (save one, clear one, accept the analysis's choices
// for a whole class). Every write runs inside one immediate transaction with the refusal
// after a library build's start checked first (write_decisions), so a build that starts
// sees all of a write or none of it; nothing is written when a write answers a refusal
// or an error. A write leaves the kept review scores valid (review_scores), since
// decisions enter no score. Assumes an open, migrated connection held by one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/analysis_class.hpp"
#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/review/review.hpp"

namespace lu::review {

// The text a person reads when a rule forbids a write; none when the write was done.
using Refusal = std::optional<std::string>;

// A class named by a person: trimmed of white space, then the exact class word. Refuses
// "Unknown class: <text as sent>" and, for the proven-copy classes (duplicate,
// same_photo), "Proven copies are not reviewed.".
std::expected<analysis::AnalysisClass, std::string> parse_review_class(std::string_view text);

// The checks of a decision against its group, in this order (the first that fails is
// answered):
//   "no group <id>"                    the job has no such group
//   "unknown class <word>"             its stored class word names no class (lossy UTF-8)
//   "proven copies are not reviewed"   its class is decided by the analysis alone
//   "file <id> is not in group <id>"   the keeper is not a member
//   "a keeper is required"             no keeper, unless the group holds screenshots
//   "file <id> is not in group <id>"   a saved id is not a member (the first such, as given)
// The refusal after a build's start is not checked here (write_decisions checks it
// first). Database failures are errors.
Result<Refusal> check_decision(sqlite::Connection& conn, std::int64_t job_id, const Decision& decision);

// The saved ids as they are stored: ascending, each once, without the keeper.
void normalise_saved_ids(Decision& decision);

// save_decision: after the build-start refusal (kApplyStarted) and check_decision, stores
// the decision with its saved ids normalised, replacing the group's earlier decision
// whole (source "user", the current time). Answers the refusal, or none when stored.
Result<Refusal> save_decision(sqlite::Connection& conn, std::int64_t job_id, Decision decision);

// clear_decision: after the build-start refusal, removes the group's decision; a group
// without one (or no such group) is no refusal.
Result<Refusal> clear_decision(sqlite::Connection& conn, std::int64_t job_id, std::int64_t group_id);

// How many decisions a class-wide write stored, or its refusal.
using Applied = std::expected<std::int64_t, std::string>;

// apply_to_all: after the build-start refusal, accepts the analysis's keeper and saves
// nothing for every undecided (not automatic, no decision) group of the class, with the
// source "apply_all"; answers how many decisions it stored, or the refusal. The class is
// one parse_review_class accepts (a proven-copy class has no undecided group).
// Each application stores its decisions under a rule run of its own (one above every
// run of the job so far), which undo_class_rule takes back whole.
Result<Applied> apply_class_rule(sqlite::Connection& conn, std::int64_t job_id, analysis::AnalysisClass cls);

// The groups a class-wide write reopened, or its refusal.
using Reopened = std::expected<std::vector<std::int64_t>, std::string>;

// Undoes the latest application of the class's rule that still has decisions, as one
// step: after the build-start refusal, every group it decided is undecided again, also
// one a person changed after it (undoing in the order things were done reaches the rule
// only after that change). Answers the group ids, ascending; none when nothing is left.
Result<Reopened> undo_class_rule(sqlite::Connection& conn, std::int64_t job_id, analysis::AnalysisClass cls);

}  // namespace lu::review
