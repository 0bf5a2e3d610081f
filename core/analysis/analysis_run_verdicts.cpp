// The comparison of the candidate clusters. Loads the stored evidence of the clustered
// files and the outcomes a previous run of the same inputs stored, then compares every
// cluster not resumed (on this thread, or on the verdict pool) and applies every
// cluster's outcome in cluster order, so the groups do not depend on which thread
// finished first. Outcomes are queued for the resume store as they come and flushed at
// the end of the phase and before a cancellation.
#include <set>

#include "core/analysis/analysis_cluster.hpp"
#include "core/analysis/analysis_read_plan.hpp"
#include "core/analysis/analysis_run_state.hpp"
#include "core/analysis/analysis_stored_evidence.hpp"
#include "core/analysis/analysis_verdict_pool.hpp"
#include "core/source/sidestore.hpp"
#include "core/store/guard.hpp"

namespace lu::analysis {

namespace {

// The read-only inputs of the comparisons. The run's media list and assets move in for
// the phase and back out after it (moving a list keeps its texts where they are).
struct Comparison {
  CompareContext ctx;
  budget::Budget budget;
  std::optional<sidestore::SideStore> side;
  std::map<std::uint64_t, StoredOut> stored;
  std::set<std::uint64_t> resumed;
  WorkStore work;
};

Status load_evidence(RunState& run, sqlite::Connection& conn, std::int64_t job_id, const AnalysisParams& params,
                     Comparison& c) {
  InputHasher input;
  ClusterFiles files{run.clusters.clusters, run.candidates, run.assets.list};
  if (!params.reread_proof) {
    auto digests = load_pixel_digests(conn, job_id, run.media.records(), files, input);
    if (!digests) return fail(digests.error());
    c.ctx.digests = std::move(*digests);
  }
  if (!params.stored_verdicts.empty()) {
    auto signatures = load_signatures(conn, job_id, run.media.records(), files, input);
    if (!signatures) return fail(signatures.error());
    c.ctx.signatures = std::move(*signatures);
  }
  std::string fingerprint = work_fingerprint(run.media.records(), params, input);
  if (params.resume) {
    auto stored = load_stored_work(conn, job_id, fingerprint, WorkBounds{run.media.size(), run.assets.list.size()});
    if (!stored) return fail(stored.error());
    c.stored = std::move(*stored);
  }
  retain_stored_work(c.stored, run.clusters.clusters.size());
  c.resumed = stored_cluster_set(c.stored);
  c.work = WorkStore::open(std::move(fingerprint), params.resume);
  return {};
}

// The side store (only with clusters to compare; a missing or empty side folder is an
// empty side store, not a failure), the thumbnail root (none when it cannot be made a
// writable root) and the run's inputs.
void build_context(RunState& run, std::int64_t job_id, const AnalysisParams& params, Comparison& c) {
  if (params.side_dir && !run.clusters.clusters.empty()) c.side = sidestore::open_reader(*params.side_dir, job_id);
  if (params.thumbs_dir) {
    auto roots = guard::writable_root_from_str(*params.thumbs_dir, guard::RootPerms::owner_only);
    if (roots) c.ctx.thumb_roots = std::move(*roots);
  }
  c.ctx.side_store = c.side ? &*c.side : nullptr;
  c.ctx.params = params;
  c.ctx.candidates = run.candidates;
  c.ctx.candidate_of = run.candidate_of;
  c.ctx.burst_root.assign(run.clusters.burst_root.begin(), run.clusters.burst_root.end());
  c.ctx.media = std::move(run.media);
  c.ctx.assets = std::move(run.assets.list);
}

void give_back(RunState& run, Comparison& c) {
  run.media = std::move(c.ctx.media);
  run.assets.list = std::move(c.ctx.assets);
  run.decode_peak = c.budget.peak();
  run.resumed = c.resumed.size();
}

void apply(RunState& run, const ClusterOut& out) { apply_cluster_out(out, run.groups, run.grouped, run.drafts); }

// Every cluster on this thread with one cache, in cluster order.
Status judge_serially(RunState& run, sqlite::Connection& conn, std::int64_t job_id, const Progress& progress,
                      const std::atomic<bool>& stop, Comparison& c) {
  const auto& clusters = run.clusters.clusters;
  const std::uint64_t n = clusters.size();
  VerdictCache cache = new_verdict_cache(c.ctx, c.budget, std::nullopt);
  for (std::uint64_t k = 0; k < n; ++k) {
    if (auto it = c.stored.find(k); it != c.stored.end()) {
      apply(run, it->second.out);
      run.counts += it->second.counts.decisions();
      continue;
    }
    if (stopped(stop)) {
      flush_stored_work(c.work, conn, job_id);
      finish_verdict_cache(cache);
      return fail(cancelled());
    }
    progress("verdicts", k, n);
    Counts before = cache.counts;
    ClusterOut out = compare_cluster(cache, clusters[k]);
    clear_verdict_cache(cache);
    store_cluster_work(c.work, conn, job_id, k, out, cache.counts.since(before));
    apply(run, out);
  }
  flush_stored_work(c.work, conn, job_id);
  run.counts += finish_verdict_cache(cache);
  return {};
}

// Every cluster on the verdict pool (reads planned per device), then every outcome
// applied in cluster order: the fresh one, else the stored one.
Status judge_on_pool(RunState& run, sqlite::Connection& conn, std::int64_t job_id, const AnalysisParams& params,
                     const Progress& progress, const std::atomic<bool>& stop, Comparison& c) {
  const auto& clusters = run.clusters.clusters;
  auto devices = device_read_slots(conn, job_id, c.ctx.media.records(), params.verdict_io);
  if (!devices) return fail(devices.error());
  PoolPlan plan;
  if (params.read_fast_copies) {
    plan.representative = digest_representatives(c.ctx.media.records(), devices->device_of_file, devices->slow);
  } else {
    for (std::uint64_t f = 0; f < c.ctx.media.size(); ++f) plan.representative.push_back(f);
  }
  plan.devices = std::move(*devices);
  plan.slots = make_read_slots(plan.devices);
  auto pooled = run_verdict_pool(clusters, c.resumed, c.ctx, c.budget, plan, progress, c.work, conn, job_id, stop);
  flush_stored_work(c.work, conn, job_id);
  if (!pooled) return fail(pooled.error());
  for (std::uint64_t k = 0; k < clusters.size(); ++k) {
    if (k < pooled->results.size() && pooled->results[k]) {
      apply(run, pooled->results[k]->out);
    } else if (auto it = c.stored.find(k); it != c.stored.end()) {
      apply(run, it->second.out);
      run.counts += it->second.counts.decisions();
    } else {
      return fail(Error::other("cluster " + std::to_string(k) + " was not judged"));
    }
  }
  run.counts += pooled->totals;
  return {};
}

}  // namespace

Status judge_clusters(RunState& run, sqlite::Connection& conn, std::int64_t job_id, const AnalysisParams& params,
                      const Progress& progress, const std::atomic<bool>& stop) {
  Comparison c{{}, budget::Budget(params.decode_budget), std::nullopt, {}, {}, {}};
  if (auto st = load_evidence(run, conn, job_id, params, c); !st) return st;
  build_context(run, job_id, params, c);
  Status judged;
  if (!run.clusters.clusters.empty()) {
    progress("verdicts", c.resumed.size(), run.clusters.clusters.size());
    judged = params.verdict_io.mode == VerdictIo::Mode::serial
                 ? judge_serially(run, conn, job_id, progress, stop, c)
                 : judge_on_pool(run, conn, job_id, params, progress, stop, c);
  }
  give_back(run, c);
  return judged;
}

}  // namespace lu::analysis
