// One analysis of a job's scanned files: loads the media records, joins assets, finds
// exact copies, look-alike candidates and their verdicts, screenshots and merge plans,
// then replaces the job's stored results in one transaction. Runs on the analysis job's
// thread with that thread's own connection; nothing is visible to other readers before
// the commit, and a cancelled or failed run leaves the previous results as they were
// (only the resume store keeps clusters already judged). Reads sources read-only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/analysis/analysis_params.hpp"
#include "core/analysis/analysis_summary.hpp"
#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::analysis {

// The error text of a cancelled run (kind interrupted).
inline constexpr std::string_view kCancelled = "analysis cancelled; the previous results are unchanged";

// progress(phase, done, total): at the start of every phase ("load", "assets", "exact",
// "candidates", "verdicts", "screenshots", "merge", "save", then "done") and per cluster
// while comparing. The caller throttles.
using Progress = std::function<void(std::string_view phase, std::uint64_t done, std::uint64_t total)>;

// Runs the analysis and answers its summary, with ledger_complete from the ledger check
// after the commit. Errors: kind interrupted with kCancelled when `stop` was raised before
// the save began; otherwise the error of the step that failed (the previous results then
// stand), or the ledger check's error (the new results are then committed).
Result<AnalysisSummary> run_analysis(sqlite::Connection& conn, std::int64_t job_id, const AnalysisParams& params,
                                     const Progress& progress, const std::atomic<bool>& stop);

}  // namespace lu::analysis
