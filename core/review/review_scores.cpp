#include "core/review/review_scores.hpp"

#include <optional>
#include <utility>

#include "core/base/thread_safety.hpp"
#include "core/review/review_db_page.hpp"

namespace lu::review {

namespace {

// What the kept scores were made from: the connection, its counters at the time, and
// the job and class scored.
struct ScoreKey {
  std::uint64_t connection = 0;
  std::int64_t job = 0;
  analysis::AnalysisClass cls{};
  std::int64_t data_version = -1;
  std::int64_t changes = -1;
  bool operator==(const ScoreKey&) const = default;
};

class ScoreCache {
 public:
  std::shared_ptr<const std::vector<GroupRisk>> find(const ScoreKey& key) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!entry_ || !(entry_->key == key)) return nullptr;
    return entry_->groups;
  }

  void keep(ScoreKey key, std::shared_ptr<const std::vector<GroupRisk>> groups) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    entry_ = Entry{key, std::move(groups)};
  }

  void follow_write(std::uint64_t connection, std::int64_t changes_before, std::int64_t changes_after) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (entry_ && entry_->key.connection == connection && entry_->key.changes == changes_before) {
      entry_->key.changes = changes_after;
    }
  }

 private:
  struct Entry {
    ScoreKey key;
    std::shared_ptr<const std::vector<GroupRisk>> groups;
  };
  Mutex mu_;
  std::optional<Entry> entry_ GUARDED_BY(mu_);
};

ScoreCache& score_cache() {
  static ScoreCache cache;
  return cache;
}

}  // namespace

Result<std::shared_ptr<const std::vector<GroupRisk>>> class_scores(sqlite::Connection& conn, std::int64_t job_id,
                                                                   analysis::AnalysisClass cls) {
  auto version = data_version(conn);
  if (!version) return fail(version.error());
  ScoreKey key{conn.serial(), job_id, cls, *version, conn.total_changes()};
  if (auto kept = score_cache().find(key)) return kept;
  auto scored = load_groups(conn, job_id, cls);
  if (!scored) return fail(scored.error());
  auto groups = std::make_shared<const std::vector<GroupRisk>>(std::move(*scored));
  score_cache().keep(key, groups);
  return groups;
}

void keep_scores_across_decision_write(const sqlite::Connection& conn, std::int64_t changes_before) {
  score_cache().follow_write(conn.serial(), changes_before, conn.total_changes());
}

}  // namespace lu::review
