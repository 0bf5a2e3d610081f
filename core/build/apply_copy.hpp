// The copy phase of a build: every kept file still without a library copy gets one
// planned place (its name decided before anything is copied, no two copies sharing a
// name, names compared in NFC), is copied there without ever replacing a file, and is
// recorded in library_files only once its bytes stand proven under their final name.
// A resumed build plans again exactly the files without a library row; a copy written
// but not recorded before an interruption is found again at its name and reused when
// it is identical. Runs on the build thread; the read-back of the copies is the verify
// phase (apply_verify.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/thread_safety.hpp"
#include "core/build/apply_build.hpp"
#include "core/copy/library_copy.hpp"
#include "core/repair/enrich_copy.hpp"
#include "core/repair/enrich_plan.hpp"

namespace lu::apply {

// One copy as planned.
struct PlannedCopy {
  std::size_t task_index = 0;
  bool light = false;       // the scan knows the file only by its light key
  std::string content_key;  // the BLAKE3, or the light key when `light`
  std::filesystem::path source_path;  // for a zip member: the zip
  std::string library_name;           // relative to the library, "/" separators
  std::filesystem::path library_path;
  // The BLAKE3 the copy must have, known when an existing file had to be compared.
  std::optional<std::string> expected_digest;
  std::optional<std::string> source_folder;
  CopyTask task;
  bool with_metadata = false;  // goes through enrich::copy_with_metadata
  bool present = false;        // an identical file already stands at library_path
};

// A failed file: its task index and its message ("<label>: <text>").
using CopyFailures = std::vector<std::pair<std::size_t, std::string>>;

// What one copy worker answers for one planned copy.
struct CopyResult {
  enum class Kind { copied, failed, source_unreadable };
  Kind kind = Kind::failed;
  std::string digest;                         // copied: BLAKE3 of the library copy
  std::optional<enrich::Enrichment> enrichment;  // copied through the metadata writer
  std::optional<std::uint64_t> size;          // copied: bytes written; none when nothing was
  std::string text;                           // failed / source_unreadable
};

// Everything the planning and the workers read; built once per phase.
struct CopySetup {
  const guard::WritableRoots& roots;
  std::filesystem::path library;
  const DestRule& dest;
  const enrich::EnrichPlan& plan;
};

// Plans the tasks in order. A file that cannot be planned gets a failure and no plan.
// Error: the database's, or a leftover "<path>.partial" that cannot be removed.
Result<std::vector<PlannedCopy>> plan_copies(sqlite::Connection& conn, std::int64_t job_id, const CopySetup& setup,
                                             const std::vector<CopyTask>& tasks, CopyFailures& failures);

// Makes one planned copy. `slot` is the worker's open zip; `lane_lock`, when given, is
// held while the source is read.
CopyResult copy_worker(const PlannedCopy& copy, const CopySetup& setup, library::OpenZip& slot,
                       Mutex* lane_lock = nullptr);

// Whether a planned copy can share a batch: a plain copy with bytes to write.
bool batchable(const PlannedCopy& copy);

// Makes several batchable copies as copy_worker would, each folder synced once for the
// batch instead of once per file; one result per copy, in order.
std::vector<CopyResult> copy_batch(std::span<const PlannedCopy* const> copies, const CopySetup& setup,
                                   library::OpenZip& slot, Mutex* lane_lock = nullptr);

// Records one result on the build thread: committed (digest, size), nothing, or the
// database error.
Result<std::optional<std::pair<std::string, std::uint64_t>>> commit_copy(sqlite::Connection& conn,
                                                                         std::int64_t job_id, const PlannedCopy& copy,
                                                                         const CopyResult& result,
                                                                         CopyFailures& failures);

// The copy phase's step: plans, copies and commits ctx.tasks, and leaves the texts of the
// files that failed in ctx.failed_copies, in task order. The pause signal when the stop
// flag was raised before the phase or stopped it early.
Status copy_step(BuildContext& ctx);

}  // namespace lu::apply
