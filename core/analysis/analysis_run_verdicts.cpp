// The comparison of the candidate clusters (in progress).
#include "core/analysis/analysis_run_state.hpp"

namespace lu::analysis {

Status judge_clusters(RunState& run, sqlite::Connection& conn, std::int64_t job_id, const AnalysisParams& params,
                      const Progress& progress, const std::atomic<bool>& stop) {
  (void)conn; (void)job_id; (void)params; (void)progress; (void)stop;
  if (!run.clusters.clusters.empty()) return fail(Error::other("cluster 0 was not judged"));
  return {};
}

}  // namespace lu::analysis
