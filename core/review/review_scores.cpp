/*
 * Serves the scores of a class from a memo keyed by connection serial, job, revision and class,
 * and loads them again when the key does not match. class_scores fills the memo;
 * keep_scores_across_decision_write moves an entry on after a write of decisions.
 */
#include "core/review/review_scores.hpp"

#include <optional>
#include <utility>

#include "core/review/review_db_page.hpp"
#include "core/store/db.hpp"
#include "core/store/db_memo.hpp"

namespace lu::review {

namespace {

// What the kept scores were made from: the connection, the job's revision then, and the
// class scored.
struct ScoreKey {
  std::uint64_t connection = 0;
  std::int64_t job = 0;
  std::int64_t revision = 0;
  analysis::AnalysisClass cls{};
  bool operator==(const ScoreKey&) const = default;
};

using Scores = std::shared_ptr<const std::vector<GroupRisk>>;

db::RevisionMemo<ScoreKey, Scores>& score_cache() {
  static db::RevisionMemo<ScoreKey, Scores> cache;
  return cache;
}

}  // namespace

Result<std::shared_ptr<const std::vector<GroupRisk>>> class_scores(sqlite::Connection& conn, std::int64_t job_id,
                                                                   analysis::AnalysisClass cls) {
  auto revision = db::job_revision(conn, job_id);
  if (!revision) return fail(revision.error());
  // The key holds the revision read before the groups are loaded. If a write lands in between, the
  // entry sits under the older number and is not found at the newer one.
  ScoreKey key{conn.serial(), job_id, *revision, cls};
  if (auto kept = score_cache().find(key)) return *kept;
  auto scored = load_groups(conn, job_id, cls);
  if (!scored) return fail(scored.error());
  auto groups = std::make_shared<const std::vector<GroupRisk>>(std::move(*scored));
  score_cache().keep(key, groups);
  return groups;
}

void keep_scores_across_decision_write(sqlite::Connection& conn, std::int64_t job_id, std::int64_t revision_before) {
  auto after = db::job_revision(conn, job_id);
  // If the revision cannot be read, the entry stays where it was; the cost is one more scoring,
  // not a wrong answer.
  if (after) score_cache().follow(conn.serial(), job_id, revision_before, *after);
}

}  // namespace lu::review
