// One analysis job, from its context to its summary: the job's own connection (never the
// shared one), the run's parameters, the job's state around the run (analysis_state) and
// the run itself. The caller turns the progress and the result into what it tells.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "core/analysis/analysis_params.hpp"
#include "core/analysis/analysis_run.hpp"
#include "core/analysis/analysis_summary.hpp"
#include "core/base/error.hpp"
#include "core/store/db_job_ref.hpp"

namespace lu::analysis {

// What an analysis job starts from.
using JobContext = db::JobRef;

// The run's parameters: the defaults, with the side store beside the database and the
// thumbnail cache in the data folder.
AnalysisParams job_params(const JobContext& ctx);

// Runs the job's analysis on a connection of its own, between the state "running" and
// the save (which removes it). A run stopped by `stop` leaves "cancelled" and answers the
// interrupted error kCancelled; a failed one leaves "running", so the next launch runs it
// again. Errors: opening the connection, writing the state, or the run's.
Result<AnalysisSummary> run_job(const JobContext& ctx, const Progress& progress, const std::atomic<bool>& stop);

}  // namespace lu::analysis
