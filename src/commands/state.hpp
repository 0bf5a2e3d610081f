// The one shared state of the native side: write roots and paths from setup, the shared
// database connection behind its mutex, the current job, one slot per kind of long job
// and the small records commands read while jobs run. Lives from setup to the end of
// the process. Locks are taken in one order only (see JobKind, src/commands/jobs.hpp);
// a thread never waits for a lock earlier in that order than one it holds.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/build/apply_progress.hpp"
#include "core/proof/backup_run.hpp"
#include "core/store/db.hpp"
#include "core/store/db_job_ref.hpp"
#include "core/base/error.hpp"
#include "core/store/guard.hpp"
#include "core/base/diag_panic.hpp"
#include "src/commands/command_error.hpp"
#include "src/commands/jobs.hpp"

namespace lu::app {

namespace thumbs_server {
class ThumbQueue;
}

template <class T>
using Poisonable = ::lu::diag::Poisonable<T>;

// What a filled slot holds: the job's stop flag (pause for the library build). The job
// keeps its own reference, so emptying the slot never ends the flag while it is read.
struct JobRun {
  std::atomic<bool> stop{false};
  virtual ~JobRun() = default;
};
using StopFlag = JobRun;

// Empty: the job does not run. Filled: it runs (also while its flag is raised).
using JobSlot = Poisonable<std::shared_ptr<JobRun>>;

struct AppState {
  AppState(guard::WritableRoots data_roots, std::filesystem::path db_path, guard::WritableRoots thumb_roots,
           db::Connection conn, std::int64_t job_id);

  guard::WritableRoots data_roots;
  std::filesystem::path db_path;
  guard::WritableRoots thumb_roots;
  // The thumbnail route's queue (src/thumbs_server), set by setup before the state is
  // registered; none in a state built without the route.
  std::shared_ptr<thumbs_server::ThumbQueue> thumb_queue;
  // Whether this start found a database with no sources beside earlier work in the data
  // folder (a lost or replaced database); set by setup before the state is registered,
  // only read afterwards.
  bool earlier_work = false;
  Poisonable<db::Connection> db;  // reached only through lock_db
  std::int64_t job_id;
  // The job as the engine's long jobs take it.
  db::JobRef job_ref() const { return {data_roots, db_path, job_id}; }
  // One slot per kind, indexed by kind; the scan's holds a ScanSlotRun
  // (src/commands/scan.hpp).
  std::array<JobSlot, kJobKinds> slots;
  Poisonable<std::optional<bool>> last_scan_complete;
  // The last progress report of the running build; none while no build job runs.
  Poisonable<std::optional<apply::ApplyProgress>> apply_status;
  // The last progress report of the running backup; none outside a run.
  Poisonable<std::optional<backup::BackupProgress>> backup_status;
  Poisonable<std::vector<std::filesystem::path>> saved_cards;

  JobSlot& slot(JobKind kind) { return slots[kind_index(kind)]; }
};

using DbLock = Poisonable<db::Connection>::Guard;

inline constexpr const char* kDbPoisoned = "The database is unavailable after an error. Restart Lumbra.";
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

namespace commands {

// The locked shared connection, or the text kDbPoisoned (the mutex released at once).
std::expected<DbLock, std::string> lock_db(AppState& state);

// The error's display text, written as one ERROR log line; answered unchanged, with the
// code of its kind (or, for a text, the code the text names).
CommandError error_text(const Error& error);
CommandError error_text(std::string_view text);

// Writes kPoisonedLock as an ERROR line, releases the guard and answers the text.
std::string poisoned_lock_error(JobSlot::Guard& guard);

// The probe: locks the kind's slot, reads whether it is filled, releases. Poisoned
// reads false.
bool is_running(AppState& state, JobKind kind);

}  // namespace commands

// The command layer's state services, also reachable from the rest of the application.
using commands::error_text;
using commands::is_running;
using commands::lock_db;
using commands::poisoned_lock_error;

// What a start answers instead of taking its slot: a refusal's text, or, for a kind
// whose start does nothing while its own job runs (no busy text in the job table),
// `quiet` with no text: that start succeeds without starting anything.
struct StartRefusal {
  std::string text;
  bool quiet = false;
};

// The start protocol of one job. begin() takes the locks in the program's order and
// answers the first refusal; fill() puts a fresh run into the slot and releases every
// lock, after which the caller starts the thread.
class JobStart {
 public:
  // Locks the kind's earlier conflicts (ascending), then its own slot. Answers, in this
  // order: the poisoned-lock text for a poisoned own slot (logged), the kind's busy
  // answer for a filled own slot, then the refusal of the first filled conflict in the
  // order of the conflict table (a later slot is locked only for its probe; a poisoned
  // conflict reads as not running).
  static std::expected<JobStart, StartRefusal> begin(AppState& state, JobKind own);

  JobStart(JobStart&&) noexcept = default;
  // Fills the own slot with `run` and releases every slot lock.
  void fill(std::shared_ptr<JobRun> run);
  // The kind whose slot this start holds.
  JobKind kind() const { return kind_; }

 private:
  JobStart(JobKind kind, JobSlot::Guard own, std::vector<JobSlot::Guard> earlier)
      : kind_(kind), own_(std::move(own)), earlier_(std::move(earlier)) {}
  JobKind kind_;
  JobSlot::Guard own_;
  std::vector<JobSlot::Guard> earlier_;
};

// Empties the slot unless it is poisoned (a job's last step, on every way out).
void empty_slot(JobSlot& slot);

// Empties the slot of the job `run`, which must be the run the slot holds: emptying a
// slot another job filled would let a second job of the kind start beside it.
void empty_own_slot(JobSlot& slot, const JobRun* run);

// Raises the flag of a running job: false when the slot is empty or poisoned.
bool raise_stop(JobSlot& slot);

// Empties a slot when it goes out of scope, so a job frees its slot on every way out.
class SlotRelease {
 public:
  // `run`: the job's own run, which the slot must hold when release_now empties it (none:
  // whatever the slot holds).
  explicit SlotRelease(JobSlot& slot, const JobRun* run = nullptr) : slot_(&slot), run_(run) {}
  SlotRelease(const SlotRelease&) = delete;
  SlotRelease& operator=(const SlotRelease&) = delete;
  ~SlotRelease() {
    if (slot_) empty_slot(*slot_);
  }
  // Empties the slot now (before a job's final event).
  void release_now() {
    JobSlot* slot = std::exchange(slot_, nullptr);
    if (!slot) return;
    if (run_) empty_own_slot(*slot, run_);
    else empty_slot(*slot);
  }

 private:
  JobSlot* slot_;
  const JobRun* run_;
};

// Starts a detached job thread with the given name; its body runs under the panic
// wrapper, so a failure ends only that thread. Error: the system's refusal.
Status spawn_job(std::string name, std::function<void()> body);

// Reads a small record: its value, or the empty value when the mutex is poisoned.
template <class T>
T read_record(Poisonable<T>& record) {
  auto g = record.lock();
  return g.poisoned() ? T{} : *g;
}

// Writes a small record; a poisoned mutex leaves it unchanged.
template <class T>
void write_record(Poisonable<T>& record, T value) {
  auto g = record.lock();
  if (!g.poisoned()) *g = std::move(value);
}

}  // namespace lu::app
