/*
 * Turns the clusters that still need comparing into one work list per device, compares them on
 * worker threads and gathers the outcomes on the calling thread. media_queues gives each file a
 * queue, build_verdict_queues then places whole clusters, and queue_lanes adds the worker counts.
 * Queues, read slots and lanes share one numbering, devices first and the side store last, so
 * their order must stay in step. Each worker keeps a cache of its own and passes outcomes back
 * through the lane run, which the caller drains before it reads the workers' totals.
 */
#include "core/analysis/analysis_verdict_pool.hpp"

#include <algorithm>

#include "core/analysis/analysis_cluster.hpp"
#include "core/analysis/analysis_read_plan.hpp"
#include "core/source/sidestore.hpp"
#include "core/store/lanes.hpp"

namespace lu::analysis {

namespace {

constexpr std::string_view kCancelledText = "analysis cancelled; the previous results are unchanged";

// A lane per queue, two workers per read slot of it: one worker's files are read while
// the other's are decoded and compared.
std::vector<lanes::Lane> queue_lanes(const std::vector<std::deque<std::uint64_t>>& queues,
                                     const std::vector<std::unique_ptr<ReadSlot>>& slots) {
  std::vector<lanes::Lane> out(queues.size());
  for (std::size_t q = 0; q < queues.size(); ++q) {
    out[q].key = q;
    out[q].items.assign(queues[q].begin(), queues[q].end());
    // A slot with a limit of 1 gives its lane 2 workers, a limit of 4 gives 8. The slots are
    // indexed by queue number without a check, so there must be one for every queue.
    out[q].workers = 2 * slots[q]->limit;
  }
  return out;
}

}  // namespace

std::vector<std::size_t> media_queues(const sidestore::SideStore* side, std::span<const media::Media> media,
                                      std::size_t side_queue, std::span<const std::uint64_t> device_of_file,
                                      std::span<const std::uint64_t> representative) {
  std::vector<std::size_t> out(media.size());
  // A missing or empty side store skips the lookup per file. File 5 read in place as file 2 then
  // lands on the device of file 2, not on its own.
  const bool any = side && !side->entries.empty();
  for (std::size_t i = 0; i < media.size(); ++i)
    out[i] = any && sidestore::has_blob(side, media[i].blake3) ? side_queue : device_of_file[representative[i]];
  return out;
}

void retain_stored_work(std::map<std::uint64_t, StoredOut>& stored, std::uint64_t clusters) {
  // The map is ordered, so one cut is enough: keys 0, 3 and 7 with `clusters` 3 leave only 0.
  // Numbers past the end would also inflate the resumed count that the pool starts its progress
  // from.
  stored.erase(stored.lower_bound(clusters), stored.end());
}

std::set<std::uint64_t> stored_cluster_set(const std::map<std::uint64_t, StoredOut>& stored) {
  std::set<std::uint64_t> out;
  for (const auto& [cluster, _] : stored) out.insert(cluster);
  return out;
}

std::vector<std::deque<std::uint64_t>> build_verdict_queues(std::span<const std::vector<std::size_t>> clusters,
                                                            const std::set<std::uint64_t>& resumed,
                                                            const CompareContext& ctx,
                                                            std::span<const std::size_t> queue_of_file,
                                                            std::size_t queue_count) {
  struct Entry {
    std::string_view anchor;
    std::uint64_t cluster;
  };
  std::vector<std::vector<Entry>> lists(queue_count);
  std::vector<std::size_t> count(queue_count);
  for (std::uint64_t c = 0; c < clusters.size(); ++c) {
    if (resumed.contains(c)) continue;
    std::fill(count.begin(), count.end(), 0);
    // A cluster holds positions in the candidate list; each leads to an asset, and the asset's
    // primary is the file index that queues and media records use.
    auto file_of = [&](std::size_t pos) { return ctx.assets[ctx.candidates[pos]].primary; };
    for (std::size_t pos : clusters[c]) ++count[queue_of_file[file_of(pos)]];
    // Counts of 2, 3 and 3 choose queue 1. A cluster without members has only zero counts and goes
    // to queue 0, so `queue_count` must be at least 1 once a cluster is left to place.
    const std::size_t q = std::max_element(count.begin(), count.end()) - count.begin();  // first of the largest
    std::optional<std::string_view> anchor;
    for (std::size_t pos : clusters[c]) {
      std::size_t f = file_of(pos);
      // Members on other devices have no say in the order, because their paths tell nothing about
      // where this device will be reading.
      if (queue_of_file[f] != q) continue;
      if (!anchor || ctx.media[f].display < *anchor) anchor = ctx.media[f].display;
    }
    lists[q].push_back({anchor.value_or(std::string_view()), c});
  }
  std::vector<std::deque<std::uint64_t>> out(queue_count);
  for (std::size_t q = 0; q < queue_count; ++q) {
    // The cluster number settles equal anchors, which makes the order the same on every run.
    std::stable_sort(lists[q].begin(), lists[q].end(), [](const Entry& a, const Entry& b) {
      return a.anchor != b.anchor ? a.anchor < b.anchor : a.cluster < b.cluster;
    });
    for (const auto& e : lists[q]) out[q].push_back(e.cluster);
  }
  return out;
}

Result<PoolResult> run_verdict_pool(std::span<const std::vector<std::size_t>> clusters,
                                    const std::set<std::uint64_t>& resumed, const CompareContext& ctx,
                                    const budget::Budget& budget, const PoolPlan& plan, const PoolProgress& progress,
                                    WorkStore& store, sqlite::Connection& conn, std::int64_t job_id,
                                    const std::atomic<bool>& stop) {
  // With three devices the queues 0 to 2 are theirs and 3 is the side store's.
  const std::size_t side_queue = plan.devices.readers.size();
  auto device_of_file = std::make_shared<const std::vector<std::uint64_t>>(plan.devices.device_of_file);
  auto representative = std::make_shared<const std::vector<std::uint64_t>>(plan.representative);
  auto queue_of_file = media_queues(ctx.side_store, ctx.media.records(), side_queue, *device_of_file, *representative);
  auto slots = plan.slots ? plan.slots : make_read_slots(plan.devices);

  std::vector<lanes::Lane> work =
      queue_lanes(build_verdict_queues(clusters, resumed, ctx, queue_of_file, slots->size()), *slots);
  std::size_t workers = 0;
  // Summed before `work` is moved into the run, since `counts` needs one place per worker by then.
  for (const lanes::Lane& lane : work) workers += lane.workers;
  const ReadPlan reader{slots, device_of_file, representative, side_queue};

  // Each worker compares clusters from its own queue (or the longest) until none is left
  // or the run stops, and leaves everything it counted in its place of `counts`.
  std::vector<Counts> counts(workers);
  lanes::Run<StoredOut> run(std::move(work),
                            {.name = "verdict", .stop = [&stop] { return stop.load(); }, .memory_gate = true,
                             .steal = true},
                            [&](lanes::Worker<StoredOut>& w) {
                              VerdictCache cache = new_verdict_cache(ctx, budget, reader);
                              while (std::optional<std::size_t> cluster = w.take()) {
                                // The cache's counters run on from cluster to cluster, so the
                                // share of one cluster is a difference: 40 files read before and
                                // 43 after store 3. Clearing the cache must not reset them, or the
                                // unsigned subtraction would wrap.
                                const Counts before = cache.counts;
                                ClusterOut out = compare_cluster(cache, clusters[*cluster]);
                                clear_verdict_cache(cache);
                                w.deliver(*cluster, StoredOut{std::move(out), cache.counts.since(before)});
                              }
                              counts[w.index()] = finish_verdict_cache(cache);
                            });

  PoolResult result;
  result.results.resize(clusters.size());
  // Resumed clusters count as done: with 4 of 10 resumed, the first report says 5 of 10.
  std::uint64_t done = resumed.size();
  while (auto message = run.next()) {
    auto& [cluster, out] = *message;
    // Must come before the move on the next line, which empties `out`.
    store_cluster_work(store, conn, job_id, cluster, out.out, out.counts);
    result.results[cluster] = std::move(out);
    ++done;
    if (progress) progress("verdicts", done, clusters.size());
  }
  for (const Counts& c : counts) result.totals += c;

  // A worker's failure is reported ahead of a cancellation when both happened.
  if (auto failed = run.failure(); !failed) return fail(std::move(failed.error()));
  if (stop.load()) return fail(Error{ErrorKind::interrupted, std::string(kCancelledText)});
  return result;
}

}  // namespace lu::analysis
