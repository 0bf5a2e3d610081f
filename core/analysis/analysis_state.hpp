// Where a job's analysis run stands between runs, in the analysis's own table
// (`analysis_state`, one row per job): "running" from the start of a run until its save
// removes the row, "cancelled" when a person stopped it. A run that the end of the
// process cut short still reads "running" at the next launch, which runs it again; a run
// that failed does too. Earlier databases kept this as the job's setting
// "analysis_state"; the schema step that made the table moved it there.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::analysis {

enum class JobState { running, cancelled };

// "running", "cancelled": the stored words.
std::string_view job_state_word(JobState state);

// Sets or replaces the job's state: one statement, so inside a caller's transaction it
// joins it.
Status set_job_state(sqlite::Connection& conn, std::int64_t job_id, JobState state);

// The job's state; none when no run left one.
Result<std::optional<JobState>> job_state(sqlite::Connection& conn, std::int64_t job_id);

// Removes the job's state (the save of a run that reached its end); one statement.
Status clear_job_state(sqlite::Connection& conn, std::int64_t job_id);

// Every job's state, by job id.
Result<std::vector<std::pair<std::int64_t, JobState>>> job_states(sqlite::Connection& conn);

}  // namespace lu::analysis
