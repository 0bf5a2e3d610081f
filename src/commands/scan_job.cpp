// The "scan" thread: side store, staging, ticker, the engine's scan, the ledger pass,
// the summary, then the last progress, the empty slot and the final event, in this order.
#include <thread>

#include "core/store/diag_panic.hpp"
#include "core/store/diagnostics_log.hpp"
#include "core/source/disktype.hpp"
#include "core/scan/scan_driver.hpp"
#include "core/scan/db_ledger.hpp"
#include "core/store/settings.hpp"
#include "core/source/sidestore_index.hpp"
#include "core/source/sidestore.hpp"
#include "core/source/staging.hpp"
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

// The progress ticker; stops and joins on every way out of the job.
class Ticker {
 public:
  Ticker(shell::Host& host, scan::ScanRun& run) : done_(std::make_shared<std::atomic<bool>>(false)) {
    auto t = ::lu::diag::spawn_named("scan-progress", [&host, &run, done = done_] { scan_progress_loop(host, run, done); });
    if (t) thread_ = std::move(*t);  // a ticker that cannot start is left out
  }
  ~Ticker() { stop(); }
  void stop() {
    done_->store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<std::atomic<bool>> done_;
  std::thread thread_;
};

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
  return build_scan_summary(*conn, in.job_id, totals->complete);
}

}  // namespace

void run_scan_job(shell::Host& host, ScanJobInputs in) {
  auto state = host.states().get<AppState>();
  SlotRelease release(state->scan_slot);
  scan::ScanOptions options = scan_options(in, open_side_store(in), open_read_once(in));
  Ticker ticker(host, in.run->run);
  auto result = scan_and_summarise(in, options);
  ticker.stop();
  emit_scan_progress(host, scan::snapshot_progress(in.run->run));
  release.release_now();
  if (!result) {
    diagnostics::log("ERROR", "scan: " + result.error());
    host.emit("scan-error", Json(result.error()));
    return;
  }
  write_record(state->last_scan_complete, std::optional<bool>(result->summary.complete));
  host.emit("scan-done", Json(scan::summary_json(*result)));
  // A complete scan starts the analysis here once the analysis job exists; its refusal
  // is sent as "analysis-error".
}

}  // namespace lu::app::commands
