// The scores of the class a person pages through, kept between pages. Scoring a class of
// 100,000 groups reads every member row; a person paging through it should not pay that
// at every page. One process-wide entry (the last class scored, a db::RevisionMemo),
// served again only while the scores cannot have changed: it was made on the same
// connection (its serial) at the job's current revision, which every write the scores
// read raises (a rescan, the analysis save), or followed a write of review decisions,
// which never enter a score.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/analysis/analysis_class.hpp"
#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/review/review_risk.hpp"

namespace lu::review {

// Every group of the class with member rows, scored, in review order (load_groups), from
// the kept entry when nothing that enters the scores changed, else scored now and kept.
// The answer is shared with the cache and never changes. Database failures are answered
// and keep nothing.
Result<std::shared_ptr<const std::vector<GroupRisk>>> class_scores(sqlite::Connection& conn, std::int64_t job_id,
                                                                   analysis::AnalysisClass cls);

// A write on `conn` that changed review decisions only (or nothing) leaves the kept
// scores valid: the entry follows the job's revision across it. `revision_before` is
// db::job_revision taken before the write. An entry of another connection, or one that
// was already stale before the write, is left as it is.
void keep_scores_across_decision_write(sqlite::Connection& conn, std::int64_t job_id, std::int64_t revision_before);

}  // namespace lu::review
