#include "core/analysis/analysis_verdict_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <thread>

#include "core/analysis/analysis_cluster.hpp"
#include "core/analysis/analysis_read_plan.hpp"
#include "core/source/sidestore.hpp"

namespace lu::analysis {

namespace {

constexpr std::string_view kCancelledText = "analysis cancelled; the previous results are unchanged";

// Finished clusters on their way from the workers to the pool's thread. Unbounded; ends
// when the last worker has signed off.
class Channel {
 public:
  explicit Channel(std::size_t senders) : senders_(senders) {}
  void send(std::uint64_t cluster, StoredOut out) {
    {
      MutexLock held(lock_);
      items_.emplace_back(cluster, std::move(out));
    }
    wake_.notify_one();
  }
  void sign_off() {
    {
      MutexLock held(lock_);
      --senders_;
    }
    wake_.notify_all();
  }
  // The next message, or none once every sender signed off and nothing is left.
  std::optional<std::pair<std::uint64_t, StoredOut>> receive() {
    MutexLock held(lock_);
    while (items_.empty() && senders_ > 0) held.wait(wake_);
    if (items_.empty()) return std::nullopt;
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  Mutex lock_;
  std::condition_variable wake_;
  std::deque<std::pair<std::uint64_t, StoredOut>> items_ GUARDED_BY(lock_);
  std::size_t senders_ GUARDED_BY(lock_);
};

// What every worker of one pool run shares.
struct PoolShared {
  std::span<const std::vector<std::size_t>> clusters;
  const CompareContext& ctx;
  const budget::Budget& budget;
  VerdictQueues queues;
  ReadPlan reader;  // the slots and lists every worker's plan shares
  lanes::MemoryGate gate;
  Channel channel;
  const std::atomic<bool>& stop;
  std::atomic<bool> failed{false};
};

// Leaves the memory gate when the unit of work ends, on every path.
struct GatePass {
  lanes::MemoryGate& gate;
  ~GatePass() { lanes::leave_memory_gate(gate); }
};

bool halted(const PoolShared& s) { return s.stop.load() || s.failed.load(); }

// One worker: clusters from its home queue (or the longest) until none is left or the
// run stops; answers everything it counted.
Counts verdict_worker(PoolShared& s, std::size_t home) {
  VerdictCache cache = new_verdict_cache(s.ctx, s.budget, s.reader);
  while (!halted(s)) {
    lanes::wait_for_memory(s.gate, [&] { return halted(s); });
    GatePass pass{s.gate};
    auto cluster = take_cluster(s.queues, home);
    if (!cluster) break;
    const Counts before = cache.counts;
    ClusterOut out = compare_cluster(cache, s.clusters[*cluster]);
    clear_verdict_cache(cache);
    s.channel.send(*cluster, StoredOut{std::move(out), cache.counts.since(before)});
  }
  return finish_verdict_cache(cache);
}

// The worker's thread body: signs off from the channel whatever happens, and turns an
// unexpected failure into the pool's error instead of the end of the process.
void worker_thread(PoolShared& s, std::size_t home, Counts& result) {
  try {
    result = verdict_worker(s, home);
  } catch (...) {
    s.failed = true;
  }
  s.channel.sign_off();
}

std::size_t worker_count(const std::vector<std::unique_ptr<ReadSlot>>& slots) {
  std::size_t n = 0;
  for (const auto& slot : slots) n += 2 * std::size_t(slot->limit);
  return n;
}

}  // namespace

std::vector<std::size_t> media_queues(const sidestore::SideStore* side, std::span<const media::Media> media,
                                      std::size_t side_queue, std::span<const std::uint64_t> device_of_file,
                                      std::span<const std::uint64_t> representative) {
  std::vector<std::size_t> out(media.size());
  const bool any = side && !side->entries.empty();
  for (std::size_t i = 0; i < media.size(); ++i)
    out[i] = any && sidestore::has_blob(side, media[i].blake3) ? side_queue : device_of_file[representative[i]];
  return out;
}

void retain_stored_work(std::map<std::uint64_t, StoredOut>& stored, std::uint64_t clusters) {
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
    auto file_of = [&](std::size_t pos) { return ctx.assets[ctx.candidates[pos]].primary; };
    for (std::size_t pos : clusters[c]) ++count[queue_of_file[file_of(pos)]];
    const std::size_t q = std::max_element(count.begin(), count.end()) - count.begin();  // first of the largest
    std::optional<std::string_view> anchor;
    for (std::size_t pos : clusters[c]) {
      std::size_t f = file_of(pos);
      if (queue_of_file[f] != q) continue;
      if (!anchor || ctx.media[f].display < *anchor) anchor = ctx.media[f].display;
    }
    lists[q].push_back({anchor.value_or(std::string_view()), c});
  }
  std::vector<std::deque<std::uint64_t>> out(queue_count);
  for (std::size_t q = 0; q < queue_count; ++q) {
    std::stable_sort(lists[q].begin(), lists[q].end(), [](const Entry& a, const Entry& b) {
      return a.anchor != b.anchor ? a.anchor < b.anchor : a.cluster < b.cluster;
    });
    for (const auto& e : lists[q]) out[q].push_back(e.cluster);
  }
  return out;
}

std::optional<std::uint64_t> take_cluster(VerdictQueues& v, std::size_t home) {
  MutexLock held(v.lock);
  auto& queues = v.queues;
  std::size_t from = home;
  if (queues[home].empty()) {
    from = 0;
    for (std::size_t q = 1; q < queues.size(); ++q)
      if (queues[q].size() >= queues[from].size()) from = q;
    if (queues[from].empty()) return std::nullopt;
  }
  std::uint64_t c = queues[from].front();
  queues[from].pop_front();
  return c;
}

Result<PoolResult> run_verdict_pool(std::span<const std::vector<std::size_t>> clusters,
                                    const std::set<std::uint64_t>& resumed, const CompareContext& ctx,
                                    const budget::Budget& budget, const PoolPlan& plan, const PoolProgress& progress,
                                    WorkStore& store, sqlite::Connection& conn, std::int64_t job_id,
                                    const std::atomic<bool>& stop) {
  const std::size_t side_queue = plan.devices.readers.size();
  auto device_of_file = std::make_shared<const std::vector<std::uint64_t>>(plan.devices.device_of_file);
  auto representative = std::make_shared<const std::vector<std::uint64_t>>(plan.representative);
  auto queue_of_file = media_queues(ctx.side_store, ctx.media.records(), side_queue, *device_of_file, *representative);
  auto slots = plan.slots ? plan.slots : make_read_slots(plan.devices);
  const std::size_t workers = worker_count(*slots);

  PoolShared shared{clusters, ctx, budget, {}, ReadPlan{slots, device_of_file, representative, side_queue}, {},
                    Channel(workers), stop};
  {
    MutexLock held(shared.queues.lock);
    shared.queues.queues = build_verdict_queues(clusters, resumed, ctx, queue_of_file, slots->size());
  }

  std::vector<Counts> counts(workers);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  std::optional<Error> start_error;
  std::size_t w = 0;
  for (std::size_t q = 0; q < slots->size(); ++q) {
    for (std::uint32_t i = 0; i < 2 * (*slots)[q]->limit; ++i, ++w) {
      try {
        if (start_error) throw std::runtime_error("not started");
        threads.emplace_back(worker_thread, std::ref(shared), q, std::ref(counts[w]));
      } catch (const std::exception& e) {
        if (!start_error) start_error = Error::other(std::string("could not start a verdict worker: ") + e.what());
        shared.failed = true;
        shared.channel.sign_off();  // the worker that never ran sends nothing
      }
    }
  }

  PoolResult result;
  result.results.resize(clusters.size());
  std::uint64_t done = resumed.size();
  while (auto message = shared.channel.receive()) {
    auto& [cluster, out] = *message;
    store_cluster_work(store, conn, job_id, cluster, out.out, out.counts);
    result.results[cluster] = std::move(out);
    ++done;
    if (progress) progress("verdicts", done, clusters.size());
  }
  for (auto& t : threads) t.join();
  for (const Counts& c : counts) result.totals += c;

  if (start_error) return fail(*start_error);
  if (shared.failed) return fail(Error::other("a verdict worker failed unexpectedly"));
  if (stop.load()) return fail(Error{ErrorKind::interrupted, std::string(kCancelledText)});
  return result;
}

}  // namespace lu::analysis
