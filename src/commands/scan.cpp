/*
 * Starts, stops and reports the scan from the command side. start_scan passes the job check,
 * copies the source list out under the shared lock, releases it and only then launches the thread.
 * cancel_scan and scan_running look at the scan slot alone, while scan_summary joins the
 * database's figures with the complete flag kept in AppState.
 */
#include "src/commands/scan.hpp"

#include "src/commands/page_json.hpp"
#include "src/records/scan.hpp"

namespace lu::app::commands {

CommandResult start_scan(Call& call) {
  AppState& state = call.state;
  auto start = JobStart::begin(state, JobKind::scan);
  if (!start) return std::unexpected(start.error().text);
  std::vector<db::SourceRow> sources;
  {
    auto db = lock_db(state);
    if (!db) return std::unexpected(db.error());
    auto listed = db::list_sources(**db, state.job_id);
    if (!listed) return std::unexpected(error_text(listed.error()));
    sources = std::move(*listed);
  }
  if (sources.empty()) return std::unexpected(std::string(kNoSource));
  auto run = std::make_shared<ScanSlotRun>();
  // One run object is shared by the job's inputs and the launch, so the flag raised by cancel_scan
  // is the one the engine reads.
  ScanJobInputs inputs{{state.job_ref(), std::move(sources)}, run};
  auto launched = launch_job(call.host, state, std::move(*start), run, scan_job(std::move(inputs)));
  if (!launched) return std::unexpected(launched.error());
  return Json(nullptr);
}

CommandResult cancel_scan(Call& call) { return Json(raise_stop(call.state.slot(JobKind::scan))); }

CommandResult scan_running(Call& call) { return Json(is_running(call.state, JobKind::scan)); }

CommandResult scan_summary(Call& call) {
  std::optional<bool> complete = read_record(call.state.last_scan_complete);
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  auto summary = scan::job_summary(**db, call.state.job_id, complete);
  if (!summary) return std::unexpected(error_text(summary.error()));
  if (summary->summary.files == 0) return Json(nullptr);
  return page_json(*summary);
}

void emit_scan_progress(shell::Host& host, const scan::ProgressSnapshot& snap) {
  app::emit(host, Event::scan_progress, page_json(snap));
}

// Holds host and run by reference, so both must outlive the loop.
void scan_progress_loop(shell::Host& host, scan::ScanRun& run, const std::atomic<bool>& done) {
  tick_until(done, [&] { emit_scan_progress(host, scan::snapshot_progress(run)); });
}

}  // namespace lu::app::commands
