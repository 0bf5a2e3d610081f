// The body of the "scan" job: the engine's scan job (scan::run_job) with the 250 ms
// progress ticker beside it, then the last progress; the job runner then empties the
// slot, sends the final event and, after a complete scan, starts the analysis, in this
// order. The run's side store and staging are closed last of all.
#include "core/store/diagnostics_log.hpp"
#include "core/scan/scan_job.hpp"
#include "src/commands/page_json.hpp"
#include "src/commands/scan.hpp"
#include "src/records/scan.hpp"

namespace lu::app::commands {

namespace {

JobEnd scan_job_body(const ScanJobInputs& in, JobEmitter& out) {
  const scan::JobContext& ctx = in.context;
  scan::ScanRun& run = in.run->run;
  std::optional<scan::JobResult> result;
  {
    shell::Host& host = out.host();
    JobTicker ticker("scan-progress", [&host, &run](const std::atomic<bool>& done) { scan_progress_loop(host, run, done); });
    result = scan::run_job(ctx, run);
  }
  refresh_derived_after_job(ctx, "scan");
  emit_scan_progress(out.host(), scan::snapshot_progress(run));
  // Runs last, after the final event and the next job's start.
  auto close_stores = [stores = result->stores] { stores->close(); };
  if (!result->summary) {
    std::string text = result->summary.error().text;
    return JobEnd{Event::scan_error, Json(text), [text] { diagnostics::log("ERROR", "scan: " + text); }, close_stores};
  }
  bool complete = result->summary->summary.complete;
  shell::Host* host = &out.host();
  auto record_outcome = [host, complete] {
    if (auto state = host->states().get<AppState>()) write_record(state->last_scan_complete, std::optional<bool>(complete));
  };
  // Only a complete scan goes on to the analysis (a refusal is sent as "analysis-error"
  // and the scan's result stands).
  return JobEnd{.event = Event::scan_done,
                .payload = page_json(*result->summary),
                .before_event = record_outcome,
                .after_event = close_stores,
                .start_next = complete};
}

}  // namespace

void run_scan_job(shell::Host& host, ScanJobInputs in) {
  std::shared_ptr<JobRun> run = in.run;
  run_job(host, JobKind::scan, std::move(run), scan_job(std::move(in)));
}

JobBody scan_job(ScanJobInputs inputs) {
  return [in = std::move(inputs)](const std::atomic<bool>&, JobEmitter& out) { return scan_job_body(in, out); };
}

}  // namespace lu::app::commands
