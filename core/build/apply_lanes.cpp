/*
 * Turns a planned list of copies into lanes by source device and runs them on worker threads.
 * copy_parallel reduces the plan to a volume, a source and a size per copy; device_lanes groups
 * these, shares out the workers and attaches the turn locks. Workers take positions in the plan,
 * copy in batches or singly, and deliver results under those positions, which lanes::in_order
 * passes back for committing. The planned list must therefore stay unchanged while a run is alive.
 */
#include "core/build/apply_lanes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "core/copy/staging_place.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/store/db.hpp"
#include "core/store/srcio.hpp"

namespace lu::apply {
namespace {

// A key from device_for_path gets bit 63 set, so number 5 there and a plain st_dev of 5 stay two
// devices. Folders on which stat fails get 0 and so fall into one group.
std::uint64_t volume_key(const std::string& folder) {
  if (auto device = srcio::device_for_path(folder)) return std::uint64_t(*device) | (1ull << 63);
  struct stat st {};
  if (platform::sys::stat(folder.c_str(), &st) != 0) return 0;
  // The whole device number, as the library's volume is taken: a shortened one would
  // miss the library's own disk and let its reads run beside the final syncs.
  return static_cast<std::uint64_t>(st.st_dev);
}

// The unit a copy worker makes after taking `first`: plain copies into `batch` (within
// the batch bounds of staging::place_batch, so their folders are synced once for all of
// them), and the first copy that cannot share the batch (through the metadata writer,
// already in place, or past the batch's bytes) as the answer, to be made on its own
// after it.
std::optional<std::size_t> take_batch(lanes::Taker& lane, std::size_t first, const std::vector<PlannedCopy>& planned,
                                      std::vector<std::size_t>& batch) {
  batch.clear();
  std::uint64_t bytes = 0;
  // A position from take_more is already claimed by this worker, so one that does not fit goes
  // back to the caller and is not dropped. If the limit were 100 bytes, sizes 60, 30 and 20 would
  // batch the first two, and the third, making 110, would be the answer.
  for (std::optional<std::size_t> next = first; next; next = lane.take_more()) {
    const std::uint64_t size = planned[*next].task.size;
    // The size test is skipped for an empty batch, so a batchable copy larger than the limit still
    // forms a batch of one.
    if (!batchable(planned[*next]) || (!batch.empty() && bytes + size > staging::kBatchBytes)) return next;
    batch.push_back(*next);
    bytes += size;
    if (batch.size() >= staging::kBatchFiles || bytes >= staging::kBatchBytes) break;
  }
  return std::nullopt;
}

}  // namespace

std::vector<DeviceGroup> group_by_device(const std::vector<CopyFacts>& copies,
                                         const std::map<std::int64_t, bool>& hard_disks, bool library_on_hard_disk,
                                         std::uint64_t library_volume) {
  std::vector<lanes::Lane> by_volume =
      lanes::by_key(copies.size(), [&copies](std::size_t i) { return copies[i].volume; });
  std::vector<DeviceGroup> out;
  out.reserve(by_volume.size());
  for (lanes::Lane& lane : by_volume) {
    DeviceGroup& group = out.emplace_back();
    group.key = lane.key;
    group.copies = std::move(lane.items);
    for (std::size_t i : group.copies) {
      auto hard = hard_disks.find(copies[i].source_id);
      group.hard_disk = group.hard_disk || (hard != hard_disks.end() && hard->second);
      group.bytes += copies[i].size;
    }
    if (library_on_hard_disk && group.key == library_volume) {
      group.hard_disk = true;
      group.limit = kLibraryDiskLimit;
    }
  }
  return out;
}

std::vector<std::uint32_t> split_workers(const std::vector<DeviceGroup>& groups, std::uint32_t budget) {
  budget = std::max<std::uint32_t>(budget, 1);
  std::vector<std::uint32_t> workers(groups.size(), 0);
  std::uint32_t given = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (!groups[i].copies.empty()) workers[i] = 1, ++given;
  }
  // A group with copies gets its one worker even past the budget: five groups under a budget of 4
  // get five. Returning here also keeps the unsigned subtraction below from wrapping.
  if (budget <= given) return workers;
  std::uint32_t spare = budget - given;
  std::vector<std::size_t> order(groups.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(order, std::greater<>{}, [&](std::size_t i) { return groups[i].bytes; });
  // Take a budget of 4, a 900-byte group on no hard disk and a 100-byte library disk of limit 1,
  // both with many copies. They start at 1 and 1; two rounds lift the large group to 3 while the
  // other stays at its cap. A round that gives nothing ends the loop, or spare workers without a
  // taker would keep it spinning.
  for (bool gave = true; gave && spare > 0;) {
    gave = false;
    for (std::size_t i : order) {
      const std::uint32_t cap = groups[i].hard_disk ? groups[i].limit : budget;
      if (spare > 0 && workers[i] < cap && workers[i] < groups[i].copies.size()) {
        ++workers[i], --spare, gave = true;
      }
    }
  }
  return workers;
}

std::vector<lanes::Lane> make_lanes(const BuildContext& ctx, std::vector<DeviceGroup> groups,
                                    const std::vector<std::uint32_t>& counts, bool library_disk,
                                    std::vector<std::unique_ptr<Mutex>>& own_locks) {
  std::vector<lanes::Lane> out;
  out.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    lanes::Lane& lane = out.emplace_back();
    lane.key = groups[g].key;
    lane.items = std::move(groups[g].copies);
    lane.workers = counts[g];
    // Tested before hard_disk, which group_by_device sets for this group too; the other order
    // would give it a lock of its own, and its reads could overlap a commit.
    if (library_disk && groups[g].key == ctx.options.library_volume) {
      lane.turns = ctx.roots.commit_lock.get();
    } else if (groups[g].hard_disk) {
      // The lane keeps a bare pointer. The mutex sits on the heap, so growth of own_locks does not
      // move it, but own_locks must outlive the lanes.
      lane.turns = own_locks.emplace_back(std::make_unique<Mutex>()).get();
    }
  }
  return out;
}

Result<CopyLanes> device_lanes(BuildContext& ctx, const std::vector<CopyFacts>& copies) {
  auto hard_disks = db::disk_facts_by_path(ctx.conn, ctx.job_id);
  if (!hard_disks) return fail(std::move(hard_disks.error()));
  const bool library_disk = ctx.options.shared_hard_disk && ctx.roots.commit_lock;
  std::vector<DeviceGroup> groups = group_by_device(copies, *hard_disks, library_disk, ctx.options.library_volume);
  // Has to run before make_lanes, which moves the copies out of the groups counted here.
  std::vector<std::uint32_t> counts = split_workers(groups, kWorkerBudget);
  CopyLanes out;
  out.lanes = make_lanes(ctx, std::move(groups), counts, library_disk, out.own_locks);
  return out;
}

lanes::Options copy_options(const BuildContext& ctx, std::string name) {
  return {.name = std::move(name), .stop = [&ctx] { return ctx.stop.load(); }, .memory_gate = true};
}

void count_arrival(BuildContext& ctx, std::uint64_t size) {
  ctx.tracker.progress().done_files += 1;
  ctx.tracker.progress().done_bytes += size;
  ctx.tracker.add_work(size);
  ctx.tracker.emit();
}

Result<std::size_t> copy_parallel(BuildContext& ctx, const CopySetup& setup, const std::vector<PlannedCopy>& planned,
                                  CopyFailures& failures) {
  if (planned.empty()) return std::size_t{0};
  std::unordered_map<std::string, std::uint64_t> volumes;
  std::vector<CopyFacts> facts;
  facts.reserve(planned.size());
  for (const PlannedCopy& copy : planned) {
    auto [it, made] = volumes.try_emplace(copy.source_folder.value_or(""), 0);
    // A folder is looked up when first seen, so many copies from one folder cost one volume_key
    // call.
    if (made) it->second = volume_key(it->first);
    facts.push_back({it->second, copy.task.source_id, copy.task.size});
  }
  auto device = device_lanes(ctx, facts);
  if (!device) return fail(std::move(device.error()));

  // The zip slot and both vectors belong to one worker and are reused across its units. `device`
  // is declared before the run and so outlives it, which keeps the turn locks valid.
  lanes::Run<CopyResult> run(std::move(device->lanes), copy_options(ctx, "copy"), [&](lanes::Worker<CopyResult>& w) {
    library::OpenZip slot;
    std::vector<std::size_t> batch;
    std::vector<const PlannedCopy*> copies;
    while (std::optional<std::size_t> first = w.take()) {
      std::optional<std::size_t> alone = take_batch(w, *first, planned, batch);
      if (!batch.empty()) {
        copies.clear();
        for (std::size_t position : batch) copies.push_back(&planned[position]);
        std::vector<CopyResult> results = copy_batch(copies, setup, slot, w.turns());
        for (std::size_t i = 0; i < batch.size(); ++i) w.deliver(batch[i], std::move(results[i]));
      }
      if (alone) w.deliver(*alone, copy_worker(planned[*alone], setup, slot, w.turns()));
    }
  });
  return lanes::in_order<CopyResult>(
      run,
      [&](std::size_t position, CopyResult&& result) -> Status {
        auto committed = commit_copy(ctx.conn, ctx.job_id, planned[position], result, failures);
        if (!committed) return fail(std::move(committed.error()));
        return {};
      },
      [&](std::size_t position, const CopyResult&) { count_arrival(ctx, planned[position].task.size); });
}

}  // namespace lu::apply
