/*
 * Brackets one analysis run with its stored state: the connection is opened, "running" is written
 * before any work, and "cancelled" only after the run reports an interruption.
 */
#include "core/analysis/analysis_job.hpp"

#include "core/analysis/analysis_state.hpp"
#include "core/store/db.hpp"

namespace lu::analysis {

AnalysisParams job_params(const JobContext& ctx) {
  AnalysisParams p;
  // A bare file name has an empty parent: /a/b.db gives /a/side, while b.db gives /side.
  std::filesystem::path parent = ctx.db_path.parent_path();
  p.side_dir = (parent.empty() ? std::filesystem::path("/") : parent) / "side";
  if (!ctx.data_roots.roots.empty()) p.thumbs_dir = ctx.data_roots.roots.front() / "thumbs";
  return p;
}

Result<AnalysisSummary> run_job(const JobContext& ctx, const Progress& progress, const std::atomic<bool>& stop) {
  auto conn = db::open_job_db(ctx.data_roots, ctx.db_path);
  if (!conn) return fail(conn.error());
  AnalysisParams params = job_params(ctx);
  if (auto st = set_job_state(*conn, ctx.job_id, JobState::running); !st) return fail(st.error());
  auto result = run_analysis(*conn, ctx.job_id, params, progress, stop);
  // If writing "cancelled" fails, the caller gets that error in place of the interruption.
  if (!result && result.error().kind == ErrorKind::interrupted) {
    if (auto st = set_job_state(*conn, ctx.job_id, JobState::cancelled); !st) return fail(st.error());
  }
  return result;
}

}  // namespace lu::analysis
