// One answer kept between reads, made on one connection at one revision of the job
// (db::job_revision): while that revision is current nothing it was made from has
// changed, so it is answered again without the work. One process-wide entry per use (the
// last answer made), under its own mutex, so any thread may read through its own
// connection; the work runs with no lock held. The connection's serial keeps apart
// databases that happen to share a job id and a revision.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/base/thread_safety.hpp"

namespace lu::db {

// `Key` has the members `connection` (the serial), `job` and `revision`, and ==.
template <class Key, class Value>
class RevisionMemo {
 public:
  std::optional<Value> find(const Key& key) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!entry_ || !(entry_->first == key)) return std::nullopt;
    return entry_->second;
  }

  void keep(const Key& key, Value value) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    entry_.emplace(key, std::move(value));
  }

  // A write on the connection that raised the job's revision from `before` to `after` and
  // changed nothing the answer is made from: the entry made at `before` follows it. An
  // entry of another connection or job, or one already stale before the write, stays.
  void follow(std::uint64_t connection, std::int64_t job, std::int64_t before, std::int64_t after) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (entry_ && entry_->first.connection == connection && entry_->first.job == job &&
        entry_->first.revision == before)
      entry_->first.revision = after;
  }

 private:
  Mutex mu_;
  std::optional<std::pair<Key, Value>> entry_ GUARDED_BY(mu_);
};

}  // namespace lu::db
