/*
 * Carries a long job through its slot, from start to stop to release. begin checks for conflicts
 * and keeps the locks it took, fill puts the run in under those same locks, raise_stop reaches the
 * run from another thread, and empty_slot or empty_own_slot frees the slot. The own slot stays
 * locked between check and fill, so no second start of that kind can slip in.
 */
#include "src/commands/state.hpp"

#include <algorithm>

#include "core/base/diag_panic.hpp"
#include "core/store/diagnostics_log.hpp"

namespace lu::app {

AppState::AppState(guard::WritableRoots data_roots_in, std::filesystem::path db_path_in,
                   guard::WritableRoots thumb_roots_in, db::Connection conn, std::int64_t job)
    : data_roots(std::move(data_roots_in)),
      db_path(std::move(db_path_in)),
      thumb_roots(std::move(thumb_roots_in)),
      db(std::move(conn)),
      job_id(job) {}

namespace commands {

std::expected<DbLock, std::string> lock_db(AppState& state) {
  auto guard = state.db.lock();
  if (guard.poisoned()) return std::unexpected(std::string(kDbPoisoned));
  return guard;
}

CommandError error_text(const Error& error) {
  diagnostics::log("ERROR", error.text);
  return CommandError(error);
}

CommandError error_text(std::string_view text) {
  diagnostics::log("ERROR", text);
  return CommandError(text);
}

std::string poisoned_lock_error(JobSlot::Guard& guard) {
  diagnostics::log("ERROR", kPoisonedLock);
  guard.unlock();
  return kPoisonedLock;
}

// A snapshot: the job may start or end as soon as the lock is released.
bool is_running(AppState& state, JobKind kind) {
  auto g = state.slot(kind).lock();
  return !g.poisoned() && *g != nullptr;
}

}  // namespace commands

std::expected<JobStart, StartRefusal> JobStart::begin(AppState& state, JobKind own) {
  const std::vector<KindConflict> conflicts = conflicts_of(own);
  std::vector<JobKind> earlier_kinds;
  for (const auto& c : conflicts) {
    if (c.other < own) earlier_kinds.push_back(c.other);
  }
  // One kind may stand in several conflicts, and locking its slot twice on this thread would
  // block. Conflicts with kinds 3, 1, 3 for own kind 4 lock 1, then 3, then 4.
  std::sort(earlier_kinds.begin(), earlier_kinds.end());
  earlier_kinds.erase(std::unique(earlier_kinds.begin(), earlier_kinds.end()), earlier_kinds.end());
  std::vector<JobSlot::Guard> earlier;
  for (JobKind k : earlier_kinds) earlier.push_back(state.slot(k).lock());
  auto mine = state.slot(own).lock();
  if (mine.poisoned()) return std::unexpected(StartRefusal{poisoned_lock_error(mine)});
  if (*mine) {
    const auto& busy = job_info(own).busy;
    if (!busy) return std::unexpected(StartRefusal{{}, true});
    return std::unexpected(StartRefusal{std::string(*busy)});
  }
  for (const auto& c : conflicts) {
    bool filled = false;
    if (c.other < own) {
      // The guards were pushed in the order of earlier_kinds, so one index serves both; is_running
      // would lock a slot this thread already holds.
      size_t i = std::find(earlier_kinds.begin(), earlier_kinds.end(), c.other) - earlier_kinds.begin();
      filled = !earlier[i].poisoned() && *earlier[i];
    } else {
      filled = is_running(state, c.other);
    }
    if (filled) return std::unexpected(StartRefusal{std::string(c.refusal)});
  }
  return JobStart(own, std::move(mine), std::move(earlier));
}

void JobStart::fill(std::shared_ptr<JobRun> run) {
  LU_ASSERT(!*own_);  // the start refused a filled slot and has held its lock since
  *own_ = std::move(run);
  own_.unlock();
  for (auto& g : earlier_) g.unlock();
}

void empty_slot(JobSlot& slot) {
  auto g = slot.lock();
  if (!g.poisoned()) g->reset();
}

void empty_own_slot(JobSlot& slot, const JobRun* run) {
  bool own = true;
  {
    auto g = slot.lock();
    if (g.poisoned()) return;
    // An empty slot reads as null, so a run already taken out also fails the assertion below.
    own = g->get() == run;
    if (own) g->reset();
  }
  // Raised after the lock is let go, so the other job's slot stays filled, not poisoned.
  LU_ASSERT(own);  // a slot holds one job from its start to its end
}

bool raise_stop(JobSlot& slot) {
  std::shared_ptr<JobRun> run;
  {
    auto g = slot.lock();
    if (g.poisoned() || !*g) return false;
    // The copy keeps the run alive after unlocking, even if the job empties its slot before the
    // flag is set.
    run = *g;
  }
  run->stop = true;
  return true;
}

Status spawn_job(std::string name, std::function<void()> body) {
  // Nothing joins the thread, so the body must own what it uses or refer only to things that
  // outlive it.
  auto thread = ::lu::diag::spawn_named(std::move(name), std::move(body));
  if (!thread) return fail(thread.error());
  thread->detach();
  return {};
}

}  // namespace lu::app
