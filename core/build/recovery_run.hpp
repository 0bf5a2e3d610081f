// The recovery phase of a build: every item of the recovery list is planned with one
// Planner, the planned copies are placed in parallel per source device as the copy phase
// places library copies, and every copy is recorded and every other entry settled on the
// build thread strictly in plan order, so a pause or a failure leaves a clean prefix of
// recorded files. Nothing of the plan is stored: a resumed build lists again what still
// has no library row, and a copy placed but not recorded is found again and kept.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/error.hpp"
#include "core/build/apply_build.hpp"
#include "core/build/recovery.hpp"

namespace lu::recovery {

// One copy step of the plan, by its entry's position.
struct Task {
  std::size_t entry = 0;
  const CopyStep* step = nullptr;
};

// Places the tasks on the copy phase's device lanes (apply::device_lanes: hard disks at
// most two workers that take turns) and hands each result to `commit` on the calling
// thread in task order. Stops early when the stop flag is raised or a commit fails.
// Answers how many results reached the calling thread, or the first commit error, or the
// error of a worker that failed.
using Commit = std::function<Status(std::size_t task, PlaceResult result)>;
Result<std::size_t> place_parallel(apply::BuildContext& ctx, const std::vector<Task>& tasks, const Commit& commit);

// The phase's step: success, the pause signal, or the first error (an error of the
// placing or recording first, then the error that stopped the planning).
Status run_phase(apply::BuildContext& ctx);

}  // namespace lu::recovery
