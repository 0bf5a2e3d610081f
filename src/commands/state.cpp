#include "src/commands/state.hpp"

#include <algorithm>

#include "core/store/diag_panic.hpp"
#include "core/store/diagnostics_log.hpp"

namespace lu::app {

AppState::AppState(guard::WritableRoots data_roots_in, std::filesystem::path db_path_in,
                   guard::WritableRoots thumb_roots_in, db::Connection conn, std::int64_t job)
    : data_roots(std::move(data_roots_in)),
      db_path(std::move(db_path_in)),
      thumb_roots(std::move(thumb_roots_in)),
      db(std::move(conn)),
      job_id(job) {}

JobSlot& AppState::slot(JobKind kind) {
  switch (kind) {
    case JobKind::scan: return scan_slot;
    case JobKind::analysis: return analysis_slot;
    case JobKind::thumbs: return thumbs_slot;
    case JobKind::apply: return apply_slot;
    case JobKind::ai_names: return ai_names_slot;
    case JobKind::backup: return backup_slot;
  }
  return backup_slot;
}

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

bool is_running(AppState& state, JobKind kind) {
  auto g = state.slot(kind).lock();
  return !g.poisoned() && *g != nullptr;
}

bool is_scan_running(AppState& state) { return is_running(state, JobKind::scan); }
bool is_analysis_running(AppState& state) { return is_running(state, JobKind::analysis); }
bool is_apply_running(AppState& state) { return is_running(state, JobKind::apply); }
bool is_backup_running(AppState& state) { return is_running(state, JobKind::backup); }

}  // namespace commands

std::expected<JobStart, std::string> JobStart::begin(AppState& state, JobKind own, std::string busy,
                                                     std::vector<Conflict> conflicts) {
  std::vector<JobKind> earlier_kinds;
  for (const auto& c : conflicts) {
    if (c.kind < own) earlier_kinds.push_back(c.kind);
  }
  std::sort(earlier_kinds.begin(), earlier_kinds.end());
  earlier_kinds.erase(std::unique(earlier_kinds.begin(), earlier_kinds.end()), earlier_kinds.end());
  std::vector<JobSlot::Guard> earlier;
  for (JobKind k : earlier_kinds) earlier.push_back(state.slot(k).lock());
  auto mine = state.slot(own).lock();
  if (mine.poisoned()) return std::unexpected(poisoned_lock_error(mine));
  if (*mine) return std::unexpected(std::move(busy));
  for (const auto& c : conflicts) {
    bool filled = false;
    if (c.kind < own) {
      size_t i = std::find(earlier_kinds.begin(), earlier_kinds.end(), c.kind) - earlier_kinds.begin();
      filled = !earlier[i].poisoned() && *earlier[i];
    } else if (c.kind != own) {
      filled = is_running(state, c.kind);
    }
    if (filled) return std::unexpected(c.refusal);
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

bool raise_stop(JobSlot& slot) {
  std::shared_ptr<JobRun> run;
  {
    auto g = slot.lock();
    if (g.poisoned() || !*g) return false;
    run = *g;
  }
  run->stop = true;
  return true;
}

Status spawn_job(std::string name, std::function<void()> body) {
  auto thread = ::lu::diag::spawn_named(std::move(name), std::move(body));
  if (!thread) return fail(thread.error());
  thread->detach();
  return {};
}

}  // namespace lu::app
