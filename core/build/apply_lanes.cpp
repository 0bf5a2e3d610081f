#include "core/build/apply_lanes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/store/lanes_gate.hpp"
#include "core/copy/staging_place.hpp"
#include "core/base/mailbox.hpp"
#include "core/store/db.hpp"
#include "core/store/srcio.hpp"

namespace lu::apply {
namespace {

std::uint64_t volume_key(const std::string& folder) {
  if (auto device = srcio::device_for_path(folder)) return std::uint64_t(*device) | (1ull << 63);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return 0;
  // The whole device number, as the library's volume is taken: a shortened one would
  // miss the library's own disk and let its reads run beside the final syncs.
  return static_cast<std::uint64_t>(st.st_dev);
}

// What the workers hand to the build thread.
struct Message {
  std::size_t position = 0;  // in the planned list
  std::optional<CopyResult> result;  // none: a worker has stopped
};

// Takes the lane's next copies: plain copies into `batch` (within the batch bounds of
// staging::place_batch, so their folders are synced once for all of them), and the first
// copy that cannot share the batch (through the metadata writer, already in place, or
// past the batch's bytes) as the answer, to be made on its own after it. Both empty and
// none: the lane is done.
std::optional<std::size_t> take_batch(CopyLane& lane, const std::vector<PlannedCopy>& planned,
                                      const std::function<bool()>& halted, std::vector<std::size_t>& batch) {
  batch.clear();
  std::uint64_t bytes = 0;
  while (batch.size() < staging::kBatchFiles && bytes < staging::kBatchBytes && (batch.empty() || !halted())) {
    const std::size_t at = lane.cursor.fetch_add(1);
    if (at >= lane.tasks.size()) break;
    const std::size_t position = lane.tasks[at];
    const std::uint64_t size = planned[position].task.size;
    if (!batchable(planned[position]) || (!batch.empty() && bytes + size > staging::kBatchBytes)) return position;
    batch.push_back(position);
    bytes += size;
  }
  return std::nullopt;
}

}  // namespace

std::vector<DeviceGroup> group_by_device(const std::vector<PlannedCopy>& planned,
                                         const std::map<std::int64_t, bool>& hard_disks,
                                         const std::function<std::uint64_t(const PlannedCopy&)>& volume_of,
                                         bool library_on_hard_disk, std::uint64_t library_volume) {
  std::map<std::uint64_t, DeviceGroup> groups;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const std::uint64_t key = volume_of(planned[i]);
    auto hard = hard_disks.find(planned[i].task.source_id);
    const bool on_hard_disk = hard != hard_disks.end() && hard->second;
    auto [it, made] = groups.try_emplace(key);
    DeviceGroup& group = it->second;
    if (made) {
      group.key = key;
      group.hard_disk = on_hard_disk;
    } else if (!group.hard_disk) {
      group.hard_disk = on_hard_disk;
    }
    group.copies.push_back(i);
    group.bytes += planned[i].task.size;
  }
  if (library_on_hard_disk) {
    if (auto it = groups.find(library_volume); it != groups.end()) {
      it->second.hard_disk = true;
      it->second.limit = kLibraryDiskLimit;
    }
  }
  std::vector<DeviceGroup> out;
  out.reserve(groups.size());
  for (auto& [key, group] : groups) out.push_back(std::move(group));
  return out;
}

std::vector<std::uint32_t> split_workers(const std::vector<DeviceGroup>& groups, std::uint32_t budget) {
  budget = std::max<std::uint32_t>(budget, 1);
  std::vector<std::uint32_t> workers(groups.size(), 0);
  std::uint32_t given = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (!groups[i].copies.empty()) workers[i] = 1, ++given;
  }
  if (budget <= given) return workers;
  std::uint32_t spare = budget - given;
  std::vector<std::size_t> order(groups.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(order, std::greater<>{}, [&](std::size_t i) { return groups[i].bytes; });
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

std::vector<std::unique_ptr<CopyLane>> make_lanes(const BuildContext& ctx, const std::vector<DeviceGroup>& groups,
                                                  const std::vector<std::uint32_t>& counts, bool library_disk,
                                                  std::vector<std::unique_ptr<Mutex>>& own_locks) {
  std::vector<std::unique_ptr<CopyLane>> lanes;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto lane = std::make_unique<CopyLane>();
    lane->tasks = groups[g].copies;
    lane->workers = counts[g];
    if (library_disk && groups[g].key == ctx.options.library_volume) {
      lane->lock = ctx.roots.commit_lock.get();
    } else if (groups[g].hard_disk) {
      lane->lock = own_locks.emplace_back(std::make_unique<Mutex>()).get();
    }
    lanes.push_back(std::move(lane));
  }
  return lanes;
}

Result<std::size_t> copy_parallel(BuildContext& ctx, const CopySetup& setup, const std::vector<PlannedCopy>& planned,
                                  CopyFailures& failures) {
  if (planned.empty()) return std::size_t{0};
  auto hard_disks = db::disk_facts_by_path(ctx.conn, ctx.job_id);
  if (!hard_disks) return fail(std::move(hard_disks.error()));
  std::unordered_map<std::string, std::uint64_t> volumes;
  auto volume_of = [&volumes](const PlannedCopy& copy) {
    const std::string folder = copy.source_folder.value_or("");
    auto [it, made] = volumes.try_emplace(folder, 0);
    if (made) it->second = volume_key(folder);
    return it->second;
  };
  const bool library_disk = ctx.options.shared_hard_disk && ctx.roots.commit_lock;
  std::vector<DeviceGroup> groups =
      group_by_device(planned, *hard_disks, volume_of, library_disk, ctx.options.library_volume);
  std::vector<std::uint32_t> counts = split_workers(groups, kWorkerBudget);

  std::vector<std::unique_ptr<Mutex>> own_locks;
  std::vector<std::unique_ptr<CopyLane>> lanes = make_lanes(ctx, groups, counts, library_disk, own_locks);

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
        std::vector<std::size_t> batch;
        std::vector<const PlannedCopy*> copies;
        while (!halted()) {
          lanes::wait_for_memory(gate, halted);
          std::optional<std::size_t> alone = take_batch(*l, planned, halted, batch);
          if (!batch.empty()) {
            copies.clear();
            for (std::size_t position : batch) copies.push_back(&planned[position]);
            std::vector<CopyResult> results = copy_batch(copies, setup, slot, l->lock);
            for (std::size_t i = 0; i < batch.size(); ++i) channel.send({batch[i], std::move(results[i])});
          }
          if (alone) channel.send({*alone, copy_worker(planned[*alone], setup, slot, l->lock)});
          lanes::leave_memory_gate(gate);
          if (batch.empty() && !alone) break;
        }
        channel.send({0, std::nullopt});
      });
    }
  }

  std::map<std::size_t, CopyResult> waiting;  // the reorder buffer
  std::size_t next = 0, arrived = 0;
  std::optional<Error> first_error;
  auto commit_ready = [&] {
    while (!waiting.empty() && waiting.begin()->first == next) {
      CopyResult result = std::move(waiting.begin()->second);
      waiting.erase(waiting.begin());
      const PlannedCopy& copy = planned[next++];
      if (first_error) continue;
      auto committed = commit_copy(ctx.conn, ctx.job_id, copy, result, failures);
      if (!committed) {
        first_error = std::move(committed.error());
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
    const CopyTask& task = planned[m.position].task;
    ctx.tracker.progress().done_files += 1;
    ctx.tracker.progress().done_bytes += task.size;
    ctx.tracker.add_work(task.size);
    ctx.tracker.emit();
    waiting.emplace(m.position, std::move(*m.result));
    commit_ready();
  }
  workers.clear();
  // Results behind a copy that never ran (its worker stopped) are still recorded.
  while (!waiting.empty() && !first_error) {
    next = waiting.begin()->first;
    commit_ready();
  }
  if (first_error) return fail(std::move(*first_error));
  return arrived;
}

}  // namespace lu::apply
