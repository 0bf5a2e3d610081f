// The in-memory state of one analysis run, shared by the run's phase files. Files and
// assets are named by their positions in the loaded lists; only the run's own thread
// changes this state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/analysis/analysis_groups.hpp"
#include "core/analysis/analysis_params.hpp"
#include "core/analysis/analysis_run.hpp"
#include "core/analysis/analysis_summary.hpp"
#include "core/analysis/analysis_work.hpp"
#include "core/analysis/assets.hpp"
#include "core/analysis/merge.hpp"
#include "core/analysis/similar.hpp"
#include "core/scan/media_record.hpp"

namespace lu::analysis {

struct RunState {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  media::MediaList media;
  assets::Assets assets;
  std::vector<std::optional<LedgerDraft>> drafts;  // one slot per file
  std::vector<bool> grouped;                       // one flag per asset
  GroupMap groups;
  // Look-alike candidates: candidate position -> asset, asset -> position, the clusters.
  std::vector<std::uint64_t> candidates;
  std::vector<std::optional<std::uint64_t>> candidate_of;
  similar::Candidates clusters;
  Counts counts;                      // summed over every cluster, resumed ones included
  std::uint64_t decode_peak = 0;
  std::uint64_t resumed = 0;
  std::vector<std::size_t> screenshots;  // asset indices
  std::map<std::size_t, std::vector<merge::MergePlanRow>> plans;
  std::uint64_t merge_reads = 0, merge_bytes = 0;
  AnalysisSummary summary;
};

// The cancellation error.
Error cancelled();
// True when the stop flag is raised.
inline bool stopped(const std::atomic<bool>& stop) { return stop.load(std::memory_order_relaxed); }

// The comparison of the candidate clusters: stored evidence, fingerprint and resume
// store, side store, thumbnail root and decode budget, then every cluster's outcome
// applied to the state (the "verdicts" phase when there is a cluster).
Status judge_clusters(RunState& run, sqlite::Connection& conn, std::int64_t job_id, const AnalysisParams& params,
                      const Progress& progress, const std::atomic<bool>& stop);

// Follows chains of drafts to the file that finally stays, then moves the groups whose
// keeper is set aside to that file.
void resolve_drafts(RunState& run);
void rehome_groups(RunState& run);

}  // namespace lu::analysis
