/*
 * Runs the analysis job in its own slot and answers the page's questions about its stored results.
 * A start first checks under the shared connection that file records exist, then spawn_analysis
 * claims the slot and hands the body to launch_job. On the job's thread the body reports progress
 * through the emitter and describes its ending in a JobEnd, which the job runner carries out after
 * the body has returned. The two result commands read through the shared connection.
 */
#include "src/commands/analysis.hpp"

#include "core/analysis/analysis_summary.hpp"
#include "core/scan/scan_totals.hpp"
#include "core/store/diagnostics_log.hpp"
#include "core/store/library_report.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/review.hpp"

namespace lu::app::commands {

namespace {

JobEnd analysis_job_body(const analysis::JobContext& ctx, const std::atomic<bool>& stop, JobEmitter& out) {
  auto progress = [&out](std::string_view phase, std::uint64_t done, std::uint64_t total) {
    emit_analysis_progress(out, phase, done, total);
  };
  auto result = analysis::run_job(ctx, progress, stop);
  // Runs before the outcome is looked at, so a cancelled or failed run refreshes the derived data
  // too, and does so before the final event is described.
  refresh_derived_after_job(ctx, "analysis");
  if (result) {
    // The review's thumbnails are rendered next, whatever the done event did; a start that
    // fails is told to the page as "thumb-error".
    return JobEnd{.event = Event::analysis_done, .payload = page_json(*result), .start_next = true};
  }
  std::string text = result.error().text;
  // A stop arrives as an error of kind interrupted; it gets its own event and no log entry, so the
  // log holds failures and not cancels.
  if (result.error().kind == ErrorKind::interrupted) return JobEnd{Event::analysis_cancelled, Json(text), {}, {}};
  return JobEnd{Event::analysis_error, Json(text), [text] { diagnostics::log("ERROR", "analysis: " + text); }, {}};
}

}  // namespace

std::expected<void, CommandError> spawn_analysis(shell::Host& host, AppState& state) {
  auto start = JobStart::begin(state, JobKind::analysis);
  if (!start) return std::unexpected(start.error().text);
  auto run = std::make_shared<JobRun>();
  analysis::JobContext ctx = state.job_ref();
  return launch_job(host, state, std::move(*start), run, analysis_job(std::move(ctx)));
}

JobBody analysis_job(analysis::JobContext ctx) {
  return [ctx = std::move(ctx)](const std::atomic<bool>& stop, JobEmitter& out) {
    return analysis_job_body(ctx, stop, out);
  };
}

void emit_analysis_progress(JobEmitter& out, std::string_view phase, std::uint64_t done, std::uint64_t total) {
  out.progress(Event::analysis_progress, phase, page_json(records::AnalysisProgress{phase, done, total}));
}

CommandResult start_analysis(Call& call) {
  {
    auto db = lock_db(call.state);
    if (!db) return std::unexpected(db.error());
    auto totals = scan::scan_totals(**db, call.state.job_id);
    if (!totals) return std::unexpected(error_text(totals.error()));
    // Refused before a slot is claimed, so a job without files never reaches spawn_analysis.
    if (totals->files == 0) return std::unexpected(std::string(kScanFirst));
  }  // the shared connection is released before the slot is locked
  auto started = spawn_analysis(call.host, call.state);
  if (!started) return std::unexpected(started.error());
  return Json(nullptr);
}

CommandResult cancel_analysis(Call& call) { return Json(raise_stop(call.state.slot(JobKind::analysis))); }

CommandResult analysis_running(Call& call) { return Json(is_running(call.state, JobKind::analysis)); }

CommandResult analysis_counts(Call& call) {
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  auto summary = analysis::read_stored_summary(**db, call.state.job_id);
  // A missing summary is answered as null and not as an error; from here on a failed read refuses
  // the whole command.
  if (!summary) return Json(nullptr);
  auto report = library::ledger_report(**db, call.state.job_id);
  if (!report) return std::unexpected(error_text(report.error()));
  // The stored flag is overwritten in the answer alone: the ledger may have changed since the
  // summary was written.
  summary->ledger_complete = report->complete();
  auto totals = analysis::class_group_totals(**db, call.state.job_id);
  if (!totals) return std::unexpected(error_text(totals.error()));
  return page_json(records::AnalysisCounts{std::move(*totals), std::move(*summary)});
}

CommandResult analysis_groups(Call& call) {
  std::string word = call.args.get<std::string>("class");
  auto cls = analysis::class_from_str(word);
  if (!cls) return std::unexpected("Unknown class: " + word);
  std::uint64_t offset = call.args.get<std::uint64_t>("offset");
  std::uint64_t limit = call.args.get<std::uint64_t>("limit");
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  // Offset and limit count groups, not files: the page of rows is cut first, then group_members
  // fills in the members of just those rows.
  auto rows = analysis::class_group_rows(**db, call.state.job_id, *cls, offset, limit);
  if (!rows) return std::unexpected(error_text(rows.error()));
  analysis::SourceRoots roots;
  auto groups = analysis::group_members(**db, std::move(*rows), roots);
  if (!groups) return std::unexpected(error_text(groups.error()));
  return page_json(*groups);
}

}  // namespace lu::app::commands
