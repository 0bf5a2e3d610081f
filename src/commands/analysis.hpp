// The analysis commands and the analysis job: start_analysis with its refusals,
// cancel_analysis, analysis_running, analysis_counts and analysis_groups; the "analysis"
// thread that runs the engine's analysis job (analysis::run_job: its own connection, the
// job's analysis state, the run) and ends with "analysis-done", "analysis-cancelled" or
// "analysis-error" after the slot was emptied. Also started by a complete scan and, at
// launch, for an analysis that was left running.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/analysis/analysis_job.hpp"
#include "core/analysis/analysis_results.hpp"
#include "src/commands/job_runner.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

inline constexpr const char* kScanFirst = "Scan your folders first.";

// Starts the "analysis" thread, or answers the refusal: the poisoned-slot text (logged),
// the texts of the job tables for a running analysis, scan, build or backup, or the
// thread start's error (logged; the slot is emptied again). The scan's chain start.
std::expected<void, CommandError> spawn_analysis(shell::Host& host, AppState& state);

// The job's body for the job runner; a run that succeeds starts the thumbnails next.
JobBody analysis_job(analysis::JobContext ctx);

// Sends "analysis-progress" {"phase", "done", "total"} unless the emitter's throttle drops
// it (the first report and every new phase always go out; within a phase at most one
// per 250 ms).
void emit_analysis_progress(JobEmitter& out, std::string_view phase, std::uint64_t done, std::uint64_t total);

// start_analysis: null when started; kScanFirst for a job without file records; else
// the refusal of spawn_analysis.
CommandResult start_analysis(Call& call);
// cancel_analysis: true when a running analysis was asked to stop.
CommandResult cancel_analysis(Call& call);
// analysis_running: true while the analysis slot is filled (a poisoned slot reads false).
CommandResult analysis_running(Call& call);
// analysis_counts: {"classes", "summary"} from the stored results, with ledger_complete
// checked against the live ledger; null when no readable summary is stored.
CommandResult analysis_counts(Call& call);
// analysis_groups: one page (at most 500) of the groups of one class with their members.
CommandResult analysis_groups(Call& call);

}  // namespace lu::app::commands
