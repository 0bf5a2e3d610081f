#include "core/copy/staging_place.hpp"

#include <map>
#include <utility>

#include "core/platform/fs.hpp"
#include "core/copy/staging_copy.hpp"
#include "core/store/guard.hpp"
#include "core/store/srcio.hpp"

namespace lu::staging {

namespace {

// A copy of the batch waiting for the commit, and the job it answers.
struct Waiting {
  std::size_t job;
  PendingCopy copy;
};

// Writes and proves every copy, starting each one's write-back so the commit's syncs
// find the bytes on their way. Failed jobs get their answer here; staged copies are
// placed outright.
std::vector<Waiting> write_all(const guard::WritableRoots& roots, std::span<const PlaceJob> jobs,
                               library::OpenZip& slot, Mutex* lock, std::vector<Result<Placed>>& answers) {
  std::vector<Waiting> waiting;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (auto staged = place_staged(roots, jobs[i].target, jobs[i].request)) {
      answers[i] = std::move(*staged);
      continue;
    }
    auto copy = PendingCopy::write_from_source(roots, jobs[i].target, jobs[i].request, slot, lock);
    if (copy) {
      if (auto s = copy->start_writeback(); !s) copy = fail(s.error());
    }
    if (!copy) {
      answers[i] = fail(copy.error());
      continue;
    }
    waiting.push_back({i, std::move(*copy)});
  }
  return waiting;
}

}  // namespace

std::vector<Result<Placed>> place_batch(const guard::WritableRoots& roots, std::span<const PlaceJob> jobs,
                                        library::OpenZip& slot, Mutex* lock) {
  std::vector<Result<Placed>> answers(jobs.size(), fail(Error::other("not placed")));
  std::vector<Waiting> waiting = write_all(roots, jobs, slot, lock, answers);
  std::unique_lock<Mutex> committing;
  if (roots.commit_lock) committing = std::unique_lock<Mutex>(*roots.commit_lock);
  // Each folder's moved files, by the folder's identity, with one open descriptor of it.
  std::map<std::pair<dev_t, ino_t>, std::vector<Waiting*>> moved;
  for (auto& w : waiting) {
    (void)srcio::is_under_target(w.copy.resolved());
    if (auto s = w.copy.sync_and_move(); !s) {
      answers[w.job] = fail(s.error());
      continue;
    }
    moved[w.copy.folder_id()].push_back(&w);
  }
  for (auto& [folder, files] : moved) {
    Status synced = platform::fsync_retry(files.front()->copy.folder());
    for (Waiting* w : files) answers[w->job] = synced ? Result<Placed>(w->copy.placed()) : fail(synced.error());
  }
  return answers;
}

}  // namespace lu::staging
