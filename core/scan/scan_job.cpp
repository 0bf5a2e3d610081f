#include "core/scan/scan_job.hpp"

#include "core/copy/staging.hpp"
#include "core/scan/db_ledger.hpp"
#include "core/scan/scan_driver.hpp"
#include "core/source/disktype.hpp"
#include "core/source/sidestore.hpp"
#include "core/source/sidestore_index.hpp"
#include "core/store/settings.hpp"

namespace lu::scan {

namespace {

std::shared_ptr<sidestore::SideIndex> open_side_store(const JobContext& ctx) {
  auto writer = sidestore::create_writer(ctx.data_roots, ctx.db_path, ctx.job_id);
  if (!writer) return nullptr;
  return std::make_shared<sidestore::SideIndex>(std::move(*writer));
}

std::shared_ptr<staging::Staging> open_read_once(const JobContext& ctx) {
  auto conn = db::open_job_db(ctx.data_roots, ctx.db_path);
  if (!conn) return nullptr;
  auto mode = settings::get(*conn, ctx.job_id, "read_once_apply");
  if (!mode || *mode != std::optional<std::string>("on")) return nullptr;
  auto library = settings::get(*conn, ctx.job_id, "library");
  if (!library || !*library || (*library)->empty()) return nullptr;
  auto opened = staging::open_staging(**library);
  return opened ? *opened : nullptr;
}

// The job's own connection, the scan, the ledger pass after a complete run, the summary.
Result<ScanSummary> scan_and_summarise(const JobContext& ctx, const ScanOptions& options, ScanRun& run) {
  auto conn = db::open_job_db(ctx.data_roots, ctx.db_path);
  if (!conn) return fail(conn.error());
  auto totals = run_scan(*conn, ctx.job_id, ctx.sources, options, run);
  // What the scan wrote besides its batches (best dates, side-car matches, files gone)
  // moves the job's revision too, finished or not; the caller refreshes the derived rows.
  if (auto rev = db::bump_job_revision(*conn, ctx.job_id); !rev) return fail(rev.error());
  if (!totals) return fail(totals.error());
  if (totals->complete) {
    auto ledger = db::record_scan_ledger(*conn, ctx.job_id);
    if (!ledger) return fail(ledger.error());
    if (auto rev = db::bump_job_revision(*conn, ctx.job_id); !rev) return fail(rev.error());
  }
  return job_summary(*conn, ctx.job_id, totals->complete);
}

}  // namespace

JobStores::JobStores(const JobContext& ctx)
    : options_(std::make_unique<ScanOptions>()),
      data_roots_(ctx.data_roots),
      side_folder_(sidestore::side_folder(ctx.db_path)) {
  ScanOptions& o = *options_;
  // The data folder as setup resolved it, never looked up again from the environment.
  o.unopened = sources::UnopenedFolders::of(ctx.data_roots.roots);
  o.placeholder_test = placeholder_test_dataless;
  o.disk_type = [](const std::filesystem::path& p) { return disktype::probe(p); };
  o.side_index = open_side_store(ctx);
  o.staging = open_read_once(ctx);
}

void JobStores::close() {
  if (!options_) return;
  options_.reset();
  (void)sidestore::remove_empty_pairs(data_roots_, side_folder_);  // left for the next start
}

JobResult run_job(const JobContext& ctx, ScanRun& run) {
  auto stores = std::make_shared<JobStores>(ctx);
  Result<ScanSummary> summary = scan_and_summarise(ctx, stores->options(), run);
  return JobResult{std::move(summary), std::move(stores)};
}

}  // namespace lu::scan
