/*
 * Works out the folder for each source path and remembers it, so a path is examined once however
 * often root is called. On a miss, root asks names_file, which hands the check to a detached
 * thread and waits on a shared Pending. The first check fixes one deadline for all later ones, so
 * a stalled disk costs the listing one budget, not one per source.
 */
#include "core/analysis/analysis_source_roots.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "core/base/thread_safety.hpp"
#include "core/platform/fs_calls.hpp"

namespace lu::analysis {

bool is_regular_file(const std::string& path) {
  struct stat sb {};
  // c_str() ends at an embedded null byte, so stat would otherwise examine a shorter path than the
  // one given.
  if (path.find('\0') != std::string::npos) return false;
  return platform::sys::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

SourceRoots::SourceRoots(RegularFileCheck check, std::chrono::milliseconds budget)
    : check_(std::move(check)), budget_(budget) {}

namespace {

// What a detached checker hands back; shared so that a checker stuck in the kernel
// outlives the listing that gave up on it.
struct Pending {
  Mutex mu;
  std::condition_variable cv;
  std::optional<bool> answer GUARDED_BY(mu);
};

}  // namespace

bool SourceRoots::names_file(const std::string& source_path, std::string_view kind) {
  auto now = std::chrono::steady_clock::now();
  if (!started_) {
    started_ = true;
    deadline_ = now + budget_;
  }
  bool by_kind = kind == "takeout_zip";
  if (now >= deadline_) return by_kind;
  ++checks_;
  auto pending = std::make_shared<Pending>();
  try {
    // The thread owns copies of the check and the path, because it may still be running after this
    // object is gone.
    std::thread([pending, check = check_, source_path] {
      bool is_file = check(source_path);
      MutexLock lock(pending->mu);
      pending->answer = is_file;
      pending->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return by_kind;  // no thread to spare: the kind decides
  }
  MutexLock lock(pending->mu);
  // A wake-up without an answer waits again, and since the deadline is a fixed moment, repeated
  // wake-ups cannot stretch the budget.
  while (!pending->answer) {
    if (lock.wait_until(pending->cv, deadline_) == std::cv_status::timeout) break;
  }
  return pending->answer.value_or(by_kind);
}

const std::string& SourceRoots::root(const std::string& source_path, std::string_view kind) {
  if (auto it = roots_.find(source_path); it != roots_.end()) return it->second;
  std::string root = source_path;
  if (names_file(source_path, kind)) root = std::filesystem::path(source_path).parent_path().native();
  // Inserting into a std::map moves no existing entry, so references returned earlier stay valid
  // as long as this object.
  return roots_.emplace(source_path, std::move(root)).first->second;
}

}  // namespace lu::analysis
