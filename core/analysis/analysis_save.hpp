// The save of one analysis run: in a single transaction on the run's connection, the
// job's previous results (assets, groups, members, merge plan, review decisions, resume
// rows) are replaced by the run's, a person's decisions are carried over to the new
// groups of exactly the same unchanged files (analysis_carry), every analysed file gets its ledger outcome, the
// summary is stored and the job's analysis state (analysis_state) goes. Either all of it becomes
// visible at the commit or nothing changes. Touches only the rows of files the run loaded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/analysis/analysis_groups.hpp"
#include "core/analysis/analysis_summary.hpp"
#include "core/analysis/assets.hpp"
#include "core/analysis/merge.hpp"
#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/scan/media_record.hpp"

namespace lu::analysis {

// What the run hands to the save; every list is indexed as in the run.
struct SaveInput {
  std::int64_t job_id = 0;
  std::span<const media::Media> media;
  const assets::Assets* assets = nullptr;
  const GroupMap* groups = nullptr;
  std::span<const std::optional<LedgerDraft>> drafts;  // one slot per file
  std::span<const std::size_t> screenshots;            // asset indices, in list order
  const std::map<std::size_t, std::vector<merge::MergePlanRow>>* plans = nullptr;  // keeper file -> rows
  const HardLinks* kept_links = nullptr;
  std::chrono::steady_clock::time_point started;  // for elapsed_secs
};

// Writes the run's results and fills the summary's duplicates, merged, auto_bytes,
// classes, decisions_kept, decisions_reopened and elapsed_secs; the stored copy says ledger_complete false. After the commit
// the job's ledger report is checked: the answer is whether it is complete. Errors: the
// first failing statement (everything rolled back), or the ledger check's error (the new
// results are then already committed).
Result<bool> save_results(sqlite::Connection& conn, const SaveInput& in, AnalysisSummary& summary);

}  // namespace lu::analysis
