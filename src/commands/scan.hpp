// The scan commands and the scan job: start_scan with its refusals, cancel_scan,
// scan_running and scan_summary; the "scan" thread that runs the engine's scan job
// (scan::run_job: side store, read-once staging, the scan, the ledger pass, the summary)
// beside a 250 ms progress ticker, and ends with "scan-done" or "scan-error". The job
// uses only connections of its own, never the shared one, and empties the scan slot on
// every way out before its final event.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/store/db.hpp"
#include "core/store/guard.hpp"
#include "core/scan/scan_job.hpp"
#include "core/scan/scan_run.hpp"
#include "core/scan/scan_totals.hpp"
#include "src/commands/job_runner.hpp"
#include "src/lib.hpp"

namespace lu::app {

// What the scan slot holds while a scan runs: the slot's stop flag and the engine's
// live record, which reads that same flag (so cancel_scan stops the engine).
struct ScanSlotRun : JobRun {
  scan::ScanRun run{stop};
};

namespace commands {

inline constexpr const char* kNoSource = "Add a folder first.";

// start_scan: null when the "scan" thread was started; else the first refusal (poisoned
// slot, a scan, an analysis, a build or a backup running: texts of the job tables; the
// database; no source) or the thread start's error.
CommandResult start_scan(Call& call);
// cancel_scan: true when a running scan was told to stop.
CommandResult cancel_scan(Call& call);
// scan_running: true while the scan slot holds a run (a poisoned slot reads false).
CommandResult scan_running(Call& call);
// scan_summary: the job's ScanSummary, or null when the job has no file record.
CommandResult scan_summary(Call& call);

// Emits "scan-progress" with the snapshot's record (its estimate included).
void emit_scan_progress(shell::Host& host, const scan::ProgressSnapshot& snap);

// Body of the thread "scan-progress": a snapshot and an event, then 250 ms of sleep,
// until `done` is raised.
void scan_progress_loop(shell::Host& host, scan::ScanRun& run, const std::atomic<bool>& done);

// What start_scan hands to the scan thread.
struct ScanJobInputs {
  scan::JobContext context;
  std::shared_ptr<ScanSlotRun> run;
};

// The scan job's body for the job runner: ends with "scan-done" (the summary; the
// complete flag is recorded in AppState first; a complete scan then starts the
// analysis) or "scan-error" (the text, logged first as "scan: <text>"), after one last
// "scan-progress".
JobBody scan_job(ScanJobInputs inputs);

// Body of the thread "scan": the scan job run by the job runner on the calling thread.
// Reports only through events, the log and AppState.
void run_scan_job(shell::Host& host, ScanJobInputs inputs);

}  // namespace commands
}  // namespace lu::app
