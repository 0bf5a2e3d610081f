// Staging for read-once builds: while the scan reads each file whole, a "staging" thread
// copies it into a scratch folder inside the new library, so the later build moves the
// copy into place instead of reading the source again. Best-effort: the scan never waits
// for it, and a copy counts only once it is synced and listed in a completion file.
// Never stages a file under any name but its full BLAKE3; never removes a non-scratch name.
//
// On disk, inside the library folder:
//   .lumbra-staging.lu-scratch/                  the staging folder
//     <ab>.lu-scratch/<key>.lu-scratch           a staged copy (<ab>: the key's first two bytes)
//     complete-<n>.lu-scratch                    keys staged and synced by one scan, "\n"-separated
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/thread_safety.hpp"
#include "core/store/scan_file_record.hpp"

namespace lu::guard {
struct WritableRoots;
}

namespace lu::staging {

using SharedBytes = std::shared_ptr<const Bytes>;

inline constexpr std::string_view kStagingFolder = ".lumbra-staging.lu-scratch";
inline constexpr std::uint64_t kStagingBudget = 268'435'456;  // 256 MiB in flight at most

// One message from the scan to the worker; the bytes are shared with the scan, not copied.
struct StageJob {
  std::string key;
  SharedBytes bytes;
};

struct StagingSummary {
  std::uint64_t files = 0;        // copies written by the worker in this scan
  std::uint64_t bytes = 0;        // their total size
  std::uint64_t over_budget = 0;  // files refused because the budget was full
  std::uint64_t failed = 0;       // 1 when a write failed and the worker stopped writing
};

struct StageQueue;    // the unbounded channel to the worker
struct WorkerReport;  // what the worker hands to finishing

// The handle of one scan. Shared among the scan's threads. Dropping it unfinished closes
// the channel and waits for the worker to drain its queue.
struct Staging {
  std::filesystem::path folder;
  // Held by the staging writer while it writes one copy, and by a scan worker for a whole
  // read of a file on the library's own disk: on a hard disk, interleaved reads and
  // writes would cost a seek each. It orders disk work and guards no member.
  std::shared_ptr<Mutex> disk_lock = std::make_shared<Mutex>();
  Mutex send_lock;
  std::shared_ptr<StageQueue> sender GUARDED_BY(send_lock);  // empty once finished
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight;
  std::uint64_t budget = kStagingBudget;
  Mutex offered_lock;
  std::unordered_set<std::string> offered GUARDED_BY(offered_lock);
  std::atomic<std::uint64_t> over_budget{0};
  Mutex finish_lock;
  std::optional<std::thread> worker GUARDED_BY(finish_lock);
  std::shared_ptr<WorkerReport> report;  // filled by the worker when it ends
  std::optional<Result<StagingSummary>> result GUARDED_BY(finish_lock);

  Staging() = default;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging();
};

// The folder's subfolder for a name and the name's scratch file in it:
// folder/<p>.lu-scratch/<name>.lu-scratch, p being the first two bytes of the name when
// the cut after them falls on a UTF-8 character boundary, else "00".
std::filesystem::path scratch_path(const std::filesystem::path& folder, std::string_view name);

// Makes the library's roots and its staging folder and starts the "staging" thread.
// Errors: the guard's, the folder creation's, or the thread start's (the folder stays).
Result<std::shared_ptr<Staging>> open_staging(const std::filesystem::path& library);

// Offers a file held whole in memory. Nothing happens without a key of exactly 64 hex
// digits, when the bytes in flight plus this file pass the budget (counted in
// over_budget), for a key already offered in this scan, or after finishing. Never waits.
void offer(Staging& staging, const std::optional<std::string>& key, SharedBytes bytes);

// Ends staging at the end of a scan: closes the channel, joins the worker, syncs every
// copy it wrote and lists them in the first free completion file. Errors: kind other
// "staging writer panicked", a failed sync (nothing stored; a later call answers an empty
// summary), or the completion write's error. Once the completion file was attempted the
// outcome is kept and a later call answers the same.
Result<StagingSummary> finish_staging(Staging& staging);

// The build's view of what a library has staged: key to staged path, built from the
// completion files on first use.
struct StagingRegistry {
  Mutex lock;
  std::unordered_map<std::string, std::filesystem::path> entries GUARDED_BY(lock);
};

struct StagedCopy {
  std::string key;
  std::filesystem::path path;
};

// The library's registry (libraries compared by path components), built from the
// completion files under the list's mutex when there is none yet.
std::shared_ptr<StagingRegistry> registry_for(const std::filesystem::path& library);

// Takes the key's staged copy out of the registry of the roots' first root, so no other
// worker is handed it; none without a root, without a staging folder (no registry is
// built then) or without an entry.
std::optional<StagedCopy> find_staged(const guard::WritableRoots& roots, std::string_view key);

// Maps the key to the path in the library's registry (replacing); nothing without a root.
void record_staged(const guard::WritableRoots& roots, std::string key, std::filesystem::path path);

// Gives back a staged copy that was not used: removed (errors ignored; the clean-up
// removes it later) or put back in the registry.
void release_staged(std::optional<StagedCopy> staged, const guard::WritableRoots& roots, bool remove);

// Removes the library's registry from the list; shares held elsewhere stay valid.
std::shared_ptr<StagingRegistry> forget_registry(const std::filesystem::path& library);

struct CleanCount {
  std::uint64_t copies = 0;
  std::uint64_t bytes = 0;
};

// Removes everything staged for a library, each entry through the guard's scratch
// removal, and answers the copies removed and their bytes. Stops at the first error
// (a stray name without the scratch suffix gives "not a scratch file: "); what was
// removed before stays removed. Leftover temporaries of completion files, which an
// interrupted finish leaves behind, are removed as leftovers.
Result<CleanCount> clean_staging(const guard::WritableRoots& roots, const std::filesystem::path& library);

}  // namespace lu::staging
