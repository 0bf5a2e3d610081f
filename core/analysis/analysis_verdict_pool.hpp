// The verdict phase on the lanes (lanes.hpp): one work queue per source device plus one
// for the side store, two workers per read slot of each queue, clusters queued on the
// device that holds most of their files in path order, and idle workers taking from the
// longest queue. Every finished cluster goes to the resume store as soon as it arrives,
// on the caller's thread, which alone touches the database. A hard disk is read by one
// worker at a time and never starves the other devices: each device has workers of its
// own. Cancels at cluster granularity; a worker that cannot start or fails ends the pool
// with an error, never the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "core/analysis/analysis_compare.hpp"
#include "core/analysis/analysis_work.hpp"
#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::analysis {

// The queue of every file: the side store's (`side_queue`) when the store holds its
// content key, else the device of the file that is read in its place.
std::vector<std::size_t> media_queues(const sidestore::SideStore* side, std::span<const media::Media> media,
                                      std::size_t side_queue, std::span<const std::uint64_t> device_of_file,
                                      std::span<const std::uint64_t> representative);

// Drops every stored outcome whose cluster number is not below `clusters`.
void retain_stored_work(std::map<std::uint64_t, StoredOut>& stored, std::uint64_t clusters);

// The cluster numbers of the stored outcomes: the clusters the run does not compare again.
std::set<std::uint64_t> stored_cluster_set(const std::map<std::uint64_t, StoredOut>& stored);

// The queues of the clusters not in `resumed`: each cluster on the queue of most of its
// members (the lowest index on a tie), every queue ordered by the smallest display path
// of the cluster's members on that queue, then by cluster number.
std::vector<std::deque<std::uint64_t>> build_verdict_queues(std::span<const std::vector<std::size_t>> clusters,
                                                            const std::set<std::uint64_t>& resumed,
                                                            const CompareContext& ctx,
                                                            std::span<const std::size_t> queue_of_file,
                                                            std::size_t queue_count);

// What the run hands the pool besides the clusters: the read plan of its files and the
// read slots built from it (make_read_slots: one per device, then the side store's).
struct PoolPlan {
  DevicePlan devices;                         // device of every file, readers per device
  std::vector<std::uint64_t> representative;  // the file read in place of each file
  std::shared_ptr<std::vector<std::unique_ptr<ReadSlot>>> slots;
};

// Progress of the phase: ("verdicts", done, total).
using PoolProgress = std::function<void(std::string_view phase, std::uint64_t done, std::uint64_t total)>;

struct PoolResult {
  std::vector<std::optional<StoredOut>> results;  // by cluster number; resumed ones empty
  Counts totals;                                  // summed over every worker
};

// Compares every cluster not in `resumed` on the pool and hands each outcome to the
// resume store (`store_cluster_work`, on this thread, in arrival order). Errors: the
// cancellation (kind interrupted, "analysis cancelled; the previous results are
// unchanged") when `stop` is set by the end, outcomes received so far stay with the
// store; a worker that could not be started or failed. The caller flushes the store.
Result<PoolResult> run_verdict_pool(std::span<const std::vector<std::size_t>> clusters,
                                    const std::set<std::uint64_t>& resumed, const CompareContext& ctx,
                                    const budget::Budget& budget, const PoolPlan& plan, const PoolProgress& progress,
                                    WorkStore& store, sqlite::Connection& conn, std::int64_t job_id,
                                    const std::atomic<bool>& stop);

}  // namespace lu::analysis
