/*
 * Turns the recovery list into one ordered plan, copies what the plan asks for on worker threads
 * and writes the outcomes down on the calling thread. run_phase builds the plan and a task list
 * over it, and place_parallel runs those tasks and hands each result to run_phase's commit
 * callback. The callback settles the entries lying before its task and then records the copy. A
 * cursor shared by the callback and the final settling marks how far the plan has been dealt with.
 */
#include "core/build/recovery_run.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/build/apply_lanes.hpp"
#include "core/store/lanes.hpp"
#include "core/store/srcio.hpp"

namespace lu::recovery {
namespace {

// Settles the entries from `cursor` up to, not including, `end`; copy steps are skipped
// (they are recorded, or were never delivered and leave nothing).
Status settle_entries(Planner& planner, const std::vector<PlanEntry>& plan, std::size_t& cursor, std::size_t end) {
  // The cursor is the caller's own: after an error it still points at the entry that failed, and a
  // cursor already at `end` settles nothing.
  for (; cursor < end; ++cursor) {
    if (std::holds_alternative<CopyStep>(plan[cursor])) continue;
    if (auto settled = planner.settle(plan[cursor]); !settled) return fail(std::move(settled.error()));
  }
  return {};
}

}  // namespace

Result<std::size_t> place_parallel(apply::BuildContext& ctx, const std::vector<Task>& tasks, const Commit& commit) {
  if (tasks.empty()) return std::size_t{0};
  std::unordered_map<std::string, std::uint64_t> volumes;
  std::vector<apply::CopyFacts> facts;
  facts.reserve(tasks.size());
  for (const Task& task : tasks) {
    const CopyStep& step = *task.step;
    // volume_key runs once per distinct folder, so three tasks from two folders make two calls;
    // tasks without a folder share one entry.
    auto [vol, made] = volumes.try_emplace(step.source_folder.value_or(""), 0);
    if (made) vol->second = srcio::volume_key(vol->first);
    facts.push_back({vol->second, step.file.source_id, step.file.size});
  }
  auto device = apply::device_lanes(ctx, facts);
  if (!device) return fail(std::move(device.error()));

  lanes::Run<PlaceResult> run(std::move(device->lanes), apply::copy_options(ctx, "recovery"),
                              [&](lanes::Worker<PlaceResult>& w) {
                                // Each worker keeps its own slot across all the tasks it takes, so
                                // no slot is shared between threads.
                                library::OpenZip slot;
                                while (std::optional<std::size_t> task = w.take()) {
                                  w.deliver(*task, place_copy(ctx.roots, *tasks[*task].step, slot, w.turns()));
                                }
                              });
  return lanes::in_order<PlaceResult>(
      run, [&](std::size_t task, PlaceResult&& result) { return commit(task, std::move(result)); },
      [&](std::size_t task, const PlaceResult&) { apply::count_arrival(ctx, tasks[task].step->file.size); });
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
      // One item can add several entries here, so positions in the plan differ from positions in
      // ctx.recovery.
      for (PlanEntry& e : *entries) plan.push_back(std::move(e));
    }
  }

  std::vector<Task> tasks;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (const auto* step = std::get_if<CopyStep>(&plan[i])) {
      // The task points into `plan`, which must not grow or move from here on.
      tasks.push_back({i, step});
      bytes += step->file.size;
    }
  }
  ctx.tracker.begin_phase(apply::Phase::recovery, tasks.size(), bytes);

  std::size_t cursor = 0;  // the first entry neither recorded nor settled
  auto commit = [&](std::size_t task, PlaceResult result) -> Status {
    // With copies at entries 0 and 2, the first commit moves the cursor to 1; the second settles
    // entry 1 and moves it to 3.
    if (auto s = settle_entries(*planner, plan, cursor, tasks[task].entry); !s) return s;
    cursor = std::max(cursor, tasks[task].entry + 1);
    auto recorded = planner->record(ctx.roots, *tasks[task].step, std::move(result));
    if (!recorded) return fail(std::move(recorded.error()));
    return {};
  };
  auto arrived = place_parallel(ctx, tasks, commit);
  if (!arrived) return fail(std::move(arrived.error()));
  // A stop raised after every copy has arrived does not pause: the remaining entries are still
  // settled.
  if (*arrived < tasks.size() && ctx.stop.load()) return fail(apply::pause_signal());
  // Settles what follows the last copy, or the whole plan when it has no copies.
  if (auto s = settle_entries(*planner, plan, cursor, plan.size()); !s) return s;
  if (planning_error) return fail(std::move(*planning_error));
  return {};
}

}  // namespace lu::recovery
