#include "core/build/recovery_run.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/build/apply_lanes.hpp"
#include "core/store/lanes_gate.hpp"
#include "core/base/mailbox.hpp"
#include "core/store/db.hpp"
#include "core/store/srcio.hpp"

namespace lu::recovery {
namespace {

struct Message {
  std::size_t task = 0;
  std::optional<PlaceResult> result;  // none: a worker has stopped
};

// The tasks by the device their source lies on, as the copy phase groups its copies.
Result<std::vector<apply::DeviceGroup>> device_groups(apply::BuildContext& ctx, const std::vector<Task>& tasks,
                                                      bool library_disk) {
  auto hard_disks = db::disk_facts_by_path(ctx.conn, ctx.job_id);
  if (!hard_disks) return fail(std::move(hard_disks.error()));
  std::unordered_map<std::string, std::uint64_t> volumes;
  std::map<std::uint64_t, apply::DeviceGroup> groups;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const CopyStep& step = *tasks[i].step;
    const std::string folder = step.source_folder.value_or("");
    auto [vol, made] = volumes.try_emplace(folder, 0);
    if (made) vol->second = srcio::volume_key(folder);
    auto hard = hard_disks->find(step.file.source_id);
    const bool on_hard_disk = hard != hard_disks->end() && hard->second;
    apply::DeviceGroup& group = groups[vol->second];
    group.key = vol->second;
    group.hard_disk = group.hard_disk || on_hard_disk;
    group.copies.push_back(i);
    group.bytes += step.file.size;
  }
  if (library_disk) {
    if (auto it = groups.find(ctx.options.library_volume); it != groups.end()) {
      it->second.hard_disk = true;
      it->second.limit = apply::kLibraryDiskLimit;
    }
  }
  std::vector<apply::DeviceGroup> out;
  for (auto& [key, group] : groups) out.push_back(std::move(group));
  return out;
}

// Settles the entries from `cursor` up to, not including, `end`; copy steps are skipped
// (they are recorded, or were never delivered and leave nothing).
Status settle_entries(Planner& planner, const std::vector<PlanEntry>& plan, std::size_t& cursor, std::size_t end) {
  for (; cursor < end; ++cursor) {
    if (std::holds_alternative<CopyStep>(plan[cursor])) continue;
    if (auto settled = planner.settle(plan[cursor]); !settled) return fail(std::move(settled.error()));
  }
  return {};
}

}  // namespace

Result<std::size_t> place_parallel(apply::BuildContext& ctx, const std::vector<Task>& tasks, const Commit& commit) {
  if (tasks.empty()) return std::size_t{0};
  const bool library_disk = ctx.options.shared_hard_disk && ctx.roots.commit_lock;
  auto groups = device_groups(ctx, tasks, library_disk);
  if (!groups) return fail(std::move(groups.error()));
  std::vector<std::uint32_t> counts = apply::split_workers(*groups, apply::kWorkerBudget);

  std::vector<std::unique_ptr<Mutex>> own_locks;
  std::vector<std::unique_ptr<apply::CopyLane>> lanes = apply::make_lanes(ctx, *groups, counts, library_disk, own_locks);

  Mailbox<Message> channel;
  std::atomic<bool> abort{false};
  lanes::MemoryGate gate;
  auto halted = [&ctx, &abort] { return ctx.stop.load() || abort.load(); };
  std::size_t running = 0;
  std::vector<std::jthread> workers;
  for (auto& lane : lanes) {
    for (std::uint32_t w = 0; w < lane->workers; ++w) {
      ++running;
      workers.emplace_back([&, l = lane.get()] {
        library::OpenZip slot;
        while (!halted()) {
          lanes::wait_for_memory(gate, halted);
          const std::size_t at = l->cursor.fetch_add(1);
          if (at >= l->tasks.size()) {
            lanes::leave_memory_gate(gate);
            break;
          }
          const std::size_t task = l->tasks[at];
          PlaceResult result = place_copy(ctx.roots, *tasks[task].step, slot, l->lock);
          lanes::leave_memory_gate(gate);
          channel.send({task, std::move(result)});
        }
        channel.send({0, std::nullopt});
      });
    }
  }

  std::map<std::size_t, PlaceResult> waiting;  // the reorder buffer
  std::size_t next = 0, arrived = 0;
  std::optional<Error> first_error;
  auto commit_ready = [&] {
    while (!waiting.empty() && waiting.begin()->first == next && !first_error) {
      PlaceResult result = std::move(waiting.begin()->second);
      waiting.erase(waiting.begin());
      if (auto s = commit(next++, std::move(result)); !s) {
        first_error = std::move(s.error());
        abort = true;
      }
    }
  };
  while (running > 0) {
    Message m = channel.receive();
    if (!m.result) {
      --running;
      continue;
    }
    ++arrived;
    const std::uint64_t size = tasks[m.task].step->file.size;
    ctx.tracker.progress().done_files += 1;
    ctx.tracker.progress().done_bytes += size;
    ctx.tracker.add_work(size);
    ctx.tracker.emit();
    waiting.emplace(m.task, std::move(*m.result));
    commit_ready();
  }
  workers.clear();
  // Results behind a task that never ran (its worker stopped) are still recorded.
  while (!waiting.empty() && !first_error) {
    next = waiting.begin()->first;
    commit_ready();
  }
  if (first_error) return fail(std::move(*first_error));
  return arrived;
}

Status run_phase(apply::BuildContext& ctx) {
  if (ctx.stop.load()) return fail(apply::pause_signal());
  auto planner = Planner::make(ctx.conn, ctx.job_id, ctx.library);
  if (!planner) return fail(std::move(planner.error()));

  // What was planned before an error is still placed and recorded; the error ends the
  // phase afterwards, and the next run plans again from the database.
  std::vector<PlanEntry> plan;
  std::optional<Error> planning_error;
  for (const apply::RecoveryItem& item : ctx.recovery) {
    if (item.merged) {
      auto entry = planner->plan_merged(ctx.roots, item.file_id);
      if (!entry) {
        planning_error = std::move(entry.error());
        break;
      }
      plan.push_back(std::move(*entry));
    } else {
      auto entries = planner->plan_set_aside(ctx.roots, item.file_id);
      if (!entries) {
        planning_error = std::move(entries.error());
        break;
      }
      for (PlanEntry& e : *entries) plan.push_back(std::move(e));
    }
  }

  std::vector<Task> tasks;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (const auto* step = std::get_if<CopyStep>(&plan[i])) {
      tasks.push_back({i, step});
      bytes += step->file.size;
    }
  }
  ctx.tracker.begin_phase("recovery", tasks.size(), bytes);

  std::size_t cursor = 0;  // the first entry neither recorded nor settled
  auto commit = [&](std::size_t task, PlaceResult result) -> Status {
    if (auto s = settle_entries(*planner, plan, cursor, tasks[task].entry); !s) return s;
    cursor = std::max(cursor, tasks[task].entry + 1);
    auto recorded = planner->record(ctx.roots, *tasks[task].step, std::move(result));
    if (!recorded) return fail(std::move(recorded.error()));
    return {};
  };
  auto arrived = place_parallel(ctx, tasks, commit);
  if (!arrived) return fail(std::move(arrived.error()));
  if (*arrived < tasks.size() && ctx.stop.load()) return fail(apply::pause_signal());
  if (auto s = settle_entries(*planner, plan, cursor, plan.size()); !s) return s;
  if (planning_error) return fail(std::move(*planning_error));
  return {};
}

}  // namespace lu::recovery
