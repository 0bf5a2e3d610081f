// Folder listing for the source walk: one folder's entries with their own status (links
// described as links, never followed), and the cache through which a few prefetch
// threads list folders ahead of the walk. At most 512 listings are in flight or waiting;
// the queue holds paths only. Never reads file contents and never opens an entry.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/thread_safety.hpp"

namespace lu::sources {

// One entry of a listed folder, from the entry's own status (lstat).
struct EntryMeta {
  enum Kind : std::uint8_t {
    other = 0,         // not a regular file: folders, links, pipes, sockets, devices
    regular = 1,       // a regular file
    status_error = 2,  // the status could not be read; `error` holds why
  };
  Kind kind = other;
  Error error;                 // status_error only
  std::uint64_t device = 0;    // st_dev, the full 64-bit dev_t
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;      // whole seconds since 1970 (unix_seconds)
  std::uint32_t flags = 0;     // BSD file flags; Linux has none, so always 0 here
  bool is_dir = false;
  bool is_symlink = false;
  std::string name;            // raw bytes, exactly as the folder holds it
};

using Listing = Result<std::vector<EntryMeta>>;

// Whole seconds since 1970 of a stored time, rounded down (-1.5 s gives -2). A time at
// or before 1970 with a fraction between -999,999,999 and -1 ns is first brought to the
// usual form; a fraction still outside 0..999,999,999 then gives 0.
std::int64_t unix_seconds(std::int64_t sec, std::int64_t nsec);

// Lists one folder (following a link only when `folder` itself is one). Answers the
// entries ("." and ".." excluded) with their statuses, in the order the folder gives
// them, or the error of opening the folder. A read error part-way ends the listing with
// the entries read so far. The folder is opened non-blocking, so a pipe never hangs it.
Listing list_entries(const std::filesystem::path& folder);

// The state shared by the walking thread and the listing prefetch workers of one walk;
// it lives exactly as long as the walk. Folder keys are the paths the walk builds, which
// are joined from one root and so compare equal component by component as texts.
class ListingCache {
 public:
  static constexpr std::size_t kMaxHeld = 512;  // in flight plus ready

  // On the walking thread: the folder's listing, taken from the ready listings, waited
  // for while a worker lists it, or listed here when no worker has it.
  Listing get_or_list(const std::filesystem::path& folder);
  // Queues folders to be listed ahead, in the given order; workers take the newest.
  void enqueue(const std::vector<std::filesystem::path>& folders);
  // Body of one prefetch worker: lists queued folders until stop() is called.
  void run_worker();
  // Ends the walk's use of the cache: sets stop, drops the queue, wakes every waiter.
  // A worker that is listing finishes that folder and then leaves.
  void stop();

 private:
  Mutex mu_;
  std::condition_variable wakeup_;
  std::vector<std::string> queue_ GUARDED_BY(mu_);  // newest at the back
  std::unordered_set<std::string> in_flight_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Listing> ready_ GUARDED_BY(mu_);
  bool stop_ GUARDED_BY(mu_) = false;
};

// Lists a folder and reports the listing to the source-I/O metering hook on success.
Listing list_and_pace(const std::filesystem::path& folder);

}  // namespace lu::sources
