// The body of the "scan" job: side store, staging, ticker, the engine's scan, the ledger
// pass, the summary, then the last progress; the job runner then empties the slot, sends
// the final event and, after a complete scan, starts the analysis, in this order.
#include "core/store/diagnostics_log.hpp"
#include "core/source/disktype.hpp"
#include "core/scan/scan_driver.hpp"
#include "core/scan/db_ledger.hpp"
#include "core/store/settings.hpp"
#include "core/source/sidestore_index.hpp"
#include "core/source/sidestore.hpp"
#include "core/copy/staging.hpp"
#include "src/commands/scan.hpp"

namespace lu::app::commands {

namespace {

// The run's side store: the next free pair of side files and an empty index around them;
// none when they cannot be made (the scan then runs without).
std::shared_ptr<sidestore::SideIndex> open_side_store(const ScanJobInputs& in) {
  auto writer = sidestore::create_writer(in.data_roots, in.db_path, in.job_id);
  if (!writer) return nullptr;
  return std::make_shared<sidestore::SideIndex>(std::move(*writer));
}

// Read-once staging in the library folder when the job's setting read_once_apply is
// exactly "on" and the setting library names a folder; none on any failure.
std::shared_ptr<staging::Staging> open_read_once(const ScanJobInputs& in) {
  auto conn = db::open_job_db(in.data_roots, in.db_path);
  if (!conn) return nullptr;
  auto mode = settings::get(*conn, in.job_id, "read_once_apply");
  if (!mode || *mode != std::optional<std::string>("on")) return nullptr;
  auto library = settings::get(*conn, in.job_id, "library");
  if (!library || !*library || (*library)->empty()) return nullptr;
  auto opened = staging::open_staging(**library);
  return opened ? *opened : nullptr;
}

scan::ScanOptions scan_options(const ScanJobInputs& in, std::shared_ptr<sidestore::SideIndex> side,
                               std::shared_ptr<staging::Staging> staged) {
  scan::ScanOptions o;
  // The data folder as setup resolved it, never looked up again from the environment.
  o.unopened = sources::UnopenedFolders::of(in.data_roots.roots);
  o.placeholder_test = scan::placeholder_test_dataless;
  o.disk_type = [](const std::filesystem::path& p) { return disktype::probe(p); };
  o.side_index = std::move(side);
  o.staging = std::move(staged);
  return o;
}

// Steps 5 to 8: the job's own connection, the scan, the ledger pass and the summary.
std::expected<scan::ScanSummary, std::string> scan_and_summarise(const ScanJobInputs& in, const scan::ScanOptions& o) {
  auto conn = db::open_job_db(in.data_roots, in.db_path);
  if (!conn) return std::unexpected(conn.error().text);
  auto totals = scan::run_scan(*conn, in.job_id, in.sources, o, in.run->run);
  if (!totals) return std::unexpected(totals.error().text);
  if (totals->complete) {
    auto ledger = db::record_scan_ledger(*conn, in.job_id);
    if (!ledger) return std::unexpected(ledger.error().text);
  }
  auto summary = build_scan_summary(*conn, in.job_id, totals->complete);
  if (!summary) return std::unexpected(summary.error().text);
  return std::move(*summary);
}

JobEnd scan_job_body(const ScanJobInputs& in, JobEmitter& out) {
  // Shared so that the side store and the staging handle are released only after the
  // final event, as the job's very last step.
  auto options = std::make_shared<scan::ScanOptions>(scan_options(in, open_side_store(in), open_read_once(in)));
  std::expected<scan::ScanSummary, std::string> result;
  {
    shell::Host& host = out.host();
    scan::ScanRun& run = in.run->run;
    JobTicker ticker("scan-progress", [&host, &run](const std::atomic<bool>& done) { scan_progress_loop(host, run, done); });
    result = scan_and_summarise(in, *options);
  }
  emit_scan_progress(out.host(), scan::snapshot_progress(in.run->run));
  // Runs last, after the final event and the next job's start; the side store and
  // staging handles are released with it. A run that stored nothing (a rescan of
  // unchanged files) leaves an empty pair of side files: removed once its writer closed.
  auto release_handles = [options, roots = in.data_roots, db_path = in.db_path]() mutable {
    options.reset();
    (void)sidestore::remove_empty_pairs(roots, sidestore::side_folder(db_path));  // left for the next start
  };
  if (!result) {
    return JobEnd{Event::scan_error, Json(result.error()),
                  [text = result.error()] { diagnostics::log("ERROR", "scan: " + text); }, release_handles};
  }
  bool complete = result->summary.complete;
  shell::Host* host = &out.host();
  auto record_outcome = [host, complete] {
    if (auto state = host->states().get<AppState>()) write_record(state->last_scan_complete, std::optional<bool>(complete));
  };
  // Only a complete scan goes on to the analysis (a refusal is sent as "analysis-error"
  // and the scan's result stands).
  return JobEnd{.event = Event::scan_done,
                .payload = Json(scan::summary_json(*result)),
                .before_event = record_outcome,
                .after_event = release_handles,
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
