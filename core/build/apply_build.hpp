// One run of the library build: the phases copy, XMP sidecars, recovery, staging
// clean-up, verify and manifest, in this order, each recorded in the run row and
// reported through the tracker, then the check that the build is complete. Every phase
// works from what the database says is still missing, so a resumed run does only what
// is left. The phases are rows of one table (apply_build.cpp); an engine joins the build
// by filling its row's step. A row without a step does nothing and claims nothing: the
// completeness check at the end then refuses to call the build done.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/build/apply_progress.hpp"
#include "core/build/apply_run.hpp"
#include "core/store/guard.hpp"

namespace lu::apply {

// The pause signal: kind paused, text "paused"; is_pause tests the kind alone.
Error pause_signal();
bool is_pause(const Error& e);

// Where a kept file goes in the library: the month layout gives every file its default
// destination; the events layout takes the organize plan's destination and falls back to
// the default one for a file the plan does not place.
struct DestRule {
  bool month = false;
  std::unordered_map<std::int64_t, std::string> organized;  // file id -> dest (events layout)
  std::string dest(const CopyTask& task, std::string_view source_label) const;
};

// The layout setting read and, for the events layout, the organize plan made current
// (dates and plan rebuilt when stale) and its rows loaded.
Result<DestRule> load_dest_rule(sqlite::Connection& conn, std::int64_t job_id);

// How the library disk is handled.
struct BuildOptions {
  std::uint64_t library_volume = 0;
  bool shared_hard_disk = false;
};

// Everything one run works with.
struct BuildContext {
  sqlite::Connection& conn;
  std::int64_t job_id = 0;
  guard::WritableRoots roots;
  std::filesystem::path library;
  DestRule dest;
  BuildOptions options;
  std::vector<CopyTask> tasks;
  std::uint64_t task_bytes = 0;
  std::vector<RecoveryItem> recovery;
  std::uint64_t recovery_bytes = 0;
  ApplyTracker& tracker;
  const std::atomic<bool>& stop;
  // Messages of the copies that failed, filled by the copy step.
  std::vector<std::string> failed_copies;
};

// The four manifest files, in their order.
inline constexpr std::string_view kManifestFiles[] = {"bagit.txt", "manifest-blake3.txt", "manifest-sha256.txt",
                                                      "manifest.csv"};

// The manifest files that exist in the library folder (any kind of entry), in order.
std::vector<std::string> existing_manifest_files(const std::filesystem::path& library);

// One phase of the run.
struct BuildPhase {
  std::string_view name;
  // Recorded in apply_runs.phase and reported as the progress phase before the step;
  // none: the step runs silently inside the phase before it.
  Phase record = Phase::none;
  // The phase's totals (files, bytes) for its first report.
  std::function<std::pair<std::uint64_t, std::uint64_t>(const BuildContext&)> totals;
  // The phase's work; none while its engine is not built.
  std::function<Status(BuildContext&)> step;
  bool pause_before = false;  // a raised stop flag ends the run before the step
  bool pause_after = false;   // ... after it
  bool copy_failures = false;  // copies that failed end the run after the step
};

std::span<const BuildPhase> build_phases();

// Runs the phases in order and then the completeness check: success, the pause signal,
// or the first error.
Status run_build(BuildContext& ctx);

// The check that ends a run: the ledger report complete and nothing left to place, prove
// or write. Errors: "ledger not complete: <report>", or "build not complete: " with what
// is left.
Status check_complete(BuildContext& ctx);

// What is left to do besides the manifests, in the words of the check above.
Result<std::vector<std::string>> work_left(BuildContext& ctx);

}  // namespace lu::apply
