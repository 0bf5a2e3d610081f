// The build run's record and the work it still has: the job's one apply_runs row with its
// reader and writer, the library folder of a job, and the work lists that a resumed build
// recomputes from the job's tables (copies to make, set-aside and merged files still to
// place in the recovery folder, copies not yet read back). Only the writer changes rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/words.hpp"

namespace lu::apply {

// The state of a build run, as apply_runs stores it and the page reads it.
enum class RunState { running, paused, done, failed };
// The phase a build run is in; `none` ("") until the first phase starts.
enum class Phase { none, copy, recovery, verify, manifest, done };

}  // namespace lu::apply

namespace lu {

template <>
struct WordTable<apply::RunState> {
  static constexpr std::string_view what = "build state";
  static constexpr std::array<std::string_view, 4> words = {"running", "paused", "done", "failed"};
};

template <>
struct WordTable<apply::Phase> {
  static constexpr std::string_view what = "build phase";
  static constexpr std::array<std::string_view, 6> words = {"", "copy", "recovery", "verify", "manifest", "done"};
};

}  // namespace lu

namespace lu::apply {

// The apply_runs row as read.
struct ApplyRun {
  std::string library;
  RunState state = RunState::running;
  Phase phase = Phase::none;
  double elapsed_secs = 0;
  std::optional<std::string> error;
  std::optional<std::string> receipt;
};

Result<std::optional<ApplyRun>> read_run(sqlite::Connection& conn, std::int64_t job_id);

// The run's state word and the time of its last change, for the steps after the build
// (the safe-to-erase gate, the cloud proof); none before the first build.
// Errors: the database's; invalid-data for a state word outside RunState's.
struct RunStatus {
  RunState state = RunState::running;
  std::int64_t updated_at = 0;
};
Result<std::optional<RunStatus>> run_state(sqlite::Connection& conn, std::int64_t job_id);

// Whether the job's library build has finished ("done").
Result<bool> run_done(sqlite::Connection& conn, std::int64_t job_id);

// Records the state, phase, elapsed time and error (NULL when absent) with the current
// wall-clock time. A job without a row is left as it is.
Status update_run(sqlite::Connection& conn, std::int64_t job_id, RunState state, Phase phase,
                  double elapsed_secs, const std::optional<std::string>& error);

// The library of the job's run whatever its state, else the setting "library", else none.
Result<std::optional<std::string>> library_path(sqlite::Connection& conn, std::int64_t job_id);

// Library copies proven by a read-back (library_verified ok=1).
Result<std::uint64_t> verified_count(sqlite::Connection& conn, std::int64_t job_id);

// Work already done, in bytes: every library copy counts once for being copied and once
// more when it was proven by a read-back.
Result<std::uint64_t> work_done_bytes(sqlite::Connection& conn, std::int64_t job_id);

// One kept file still to copy into the library.
struct CopyTask {
  std::int64_t file_id = 0;
  std::int64_t source_id = 0;
  std::string rel_path;
  std::string zip_entry;  // empty for a plain file
  std::optional<std::string> blake3;
  std::optional<std::string> light_key;
  std::uint64_t size = 0;
  // The date to file it under: its asset primary's effective date, else the primary's
  // best date, else its own effective date, else its own best date.
  std::optional<std::string> date;
  bool decodable = true;  // a fact the scan did not record counts as yes
};

// Kept files without a library copy and not set aside, by source path, rel_path, zip_entry.
Result<std::vector<CopyTask>> pending_copies(sqlite::Connection& conn, std::int64_t job_id);

// One unit of recovery work: a set-aside asset (by its primary file, with the bytes of
// its members still to place) or one merged copy.
struct RecoveryItem {
  std::int64_t file_id = 0;
  std::uint64_t bytes = 0;
  bool merged = false;
};

// Set-aside assets with members still to place (kept, or set_aside without a library
// row), by primary file id.
Result<std::vector<RecoveryItem>> pending_set_aside(sqlite::Connection& conn, std::int64_t job_id);
// Merged copies without a library row, by source path, rel_path, zip_entry.
Result<std::vector<RecoveryItem>> pending_merged(sqlite::Connection& conn, std::int64_t job_id);

// A library copy without an ok read-back.
struct UnverifiedCopy {
  std::int64_t file_id = 0;
  std::string dest_path;
  std::string blake3;
  std::uint64_t size = 0;
};
Result<std::vector<UnverifiedCopy>> unverified_copies(sqlite::Connection& conn, std::int64_t job_id);

// Whether a source of the job that lies on a hard disk shares the library's volume.
Result<bool> shares_hard_disk(sqlite::Connection& conn, std::int64_t job_id, std::uint64_t library_volume);

}  // namespace lu::apply
