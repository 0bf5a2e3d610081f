// Review decisions: what a person chose for one look-alike group (the keeper and the
// members saved beside it), stored one per group in review_decisions. Assumes an open,
// migrated connection held by one thread; never changes a decision once the library
// build of the job has started.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::review {

struct Decision {
  std::int64_t group_id = 0;
  std::optional<std::int64_t> keeper_file_id;  // none: no keeper (screenshot groups)
  std::vector<std::int64_t> saved_file_ids;    // members kept besides the keeper
};

inline constexpr const char* kApplyStarted = "apply_started: decisions cannot change once the library is being built";

// None while the job has no library build; the refusal kApplyStarted once it has one
// (db::build_started, set at the build's start and never cleared). Database failures are
// errors of kind other.
Result<std::optional<std::string>> refuse_after_apply(sqlite::Connection& conn, std::int64_t job_id);

// Whole seconds since 1970; 0 when the clock reads earlier.
std::int64_t now_secs();

// Stores the decision of its group with the source "user" and the current time,
// replacing an earlier decision of the same group whole.
Status store_decision(sqlite::Connection& conn, std::int64_t job_id, const Decision& decision);

// Removes every occurrence of the keeper from the saved list (nothing without a keeper).
void drop_keeper_id(Decision& decision);

// The job's decisions by group id. A saved list that is not a JSON array of integers
// reads as empty.
Result<std::map<std::int64_t, Decision>> read_decisions(sqlite::Connection& conn, std::int64_t job_id);

// Runs `write` inside one immediate transaction after the refusal check, so that the
// start of a library build (which takes the same write lock) sees all of the change or
// none of it. The same transaction raises the job's revision (db::Touches::decisions_only:
// no derived row reads decisions). Answers the refusal text, or the error of the check,
// the write or the commit; nothing is written unless it answers none.
using DecisionWrite = std::function<Result<std::optional<std::string>>(sqlite::Connection&)>;
Result<std::optional<std::string>> write_decisions(sqlite::Connection& conn, std::int64_t job_id,
                                                   const DecisionWrite& write);

}  // namespace lu::review
