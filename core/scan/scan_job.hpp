// One scan job, from its context to its summary: the run's side store and read-once
// staging, the scan on the job's own connection (never the shared one), the ledger pass
// after a scan that completed, and the summary of what the job now holds. The caller
// watches the progress in the run's live record, whose stop flag ends the run, and keeps
// the side store and the staging open until it has told everyone the scan ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/base/error.hpp"
#include "core/scan/scan_run.hpp"
#include "core/scan/scan_totals.hpp"
#include "core/scan/scan_types.hpp"
#include "core/store/db.hpp"
#include "core/store/db_job_ref.hpp"
#include "core/store/guard.hpp"

namespace lu::scan {

// What a scan job starts from: the job and the sources it walks.
struct JobContext : db::JobRef {
  std::vector<db::SourceRow> sources;
};

// What a run keeps open past its end: its side store (a side file is written until its
// writer closes) and its read-once staging (its thread places the last copies). Held
// until close(), or until the last holder lets go.
class JobStores {
 public:
  // The run's side store, the next free pair of side files (none when they cannot be
  // made: the scan then runs without), and read-once staging in the library folder when
  // the job's setting read_once_apply is exactly "on" and its setting library names a
  // folder (none on any failure).
  explicit JobStores(const JobContext& ctx);
  JobStores(const JobStores&) = delete;
  JobStores& operator=(const JobStores&) = delete;

  // The driver's options around the two stores.
  const ScanOptions& options() const { return *options_; }

  // Closes both stores, then removes the pair of side files when the run stored nothing
  // in it (a rescan of unchanged files): only once its writer closed is it known empty.
  // A removal that fails is left for the next start.
  void close();

 private:
  std::unique_ptr<ScanOptions> options_;
  guard::WritableRoots data_roots_;
  std::filesystem::path side_folder_;
};

struct JobResult {
  // The summary of the job's records and ledger after the run, its totals' complete
  // flag saying whether the run reached its end; or the error that stopped it (opening
  // the connection, the scan, the ledger pass or the summary).
  Result<ScanSummary> summary;
  // Never null; the caller closes them once the run's end was told.
  std::shared_ptr<JobStores> stores;
};

// Runs the scan of the context's sources. `run` is the live record a caller reads the
// progress from (snapshot_progress), and its stop flag stops the scan; a stopped run
// answers its summary with complete false and leaves the ledger as it was.
JobResult run_job(const JobContext& ctx, ScanRun& run);

}  // namespace lu::scan
