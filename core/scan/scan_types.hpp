// The scan's shared vocabulary: the options the scan job hands to the driver, the
// enumeration's results (entry lists, size census), what a rescan knows of stored rows,
// disk facts measured and stored, and the items that travel between the scan's threads.
// Everything here is built before the reading threads start and read without locks
// afterwards, except where a member says it is guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/thread_safety.hpp"
#include "core/store/db.hpp"
#include "core/source/disktype.hpp"
#include "core/store/scan_file_record.hpp"
#include "core/base/budget.hpp"
#include "core/source/read_source.hpp"
#include "core/scan/sidestore_pass.hpp"
#include "core/source/sources_walk.hpp"


namespace lu::scan {

// The operating system's view of the disk under a path; none when it cannot tell.
using DiskQuery = std::function<std::optional<disktype::DiskAnswer>(const std::filesystem::path&)>;

// Whether the side-store pass decodes photos ahead: never, only while it keeps up with
// the readers, or always.
inline constexpr std::uint64_t kDefaultBudget = 268'435'456;    // 256 MiB
inline constexpr std::uint64_t kSkipHashMinSize = 1'048'576;    // 1 MiB
inline constexpr std::size_t kBatchSize = 10'000;               // records per transaction
inline constexpr std::size_t kSideChannelCapacity = 64;

struct ScanOptions : sidestore::PassOptions {
  std::optional<std::uint64_t> max_files;  // workers stop once this many were handed on
  std::optional<unsigned> pool_threads;    // none or 0: one per online processor
  sources::PlaceholderTest placeholder_test;
  // The application's own folders (its data folder, as setup resolved it): a source that
  // holds one gets it reported as a system folder, never walked as photos.
  sources::UnopenedFolders unopened;
  DiskQuery disk_type;
  std::uint64_t read_budget = kDefaultBudget;
  std::uint64_t side_decode_budget = kDefaultBudget;
  std::uint64_t skip_hash_min_size = kSkipHashMinSize;
  bool skip_prewalk = false;
  bool keep_walk_lists = true;
  bool seed_side_index = true;
  // A copy of a content decoded earlier (in this scan or a stored one) takes its decode
  // results instead of decoding again. Off only where a test compares the two ways.
  bool share_decodes = true;
};

// A zip member as the enumeration listed it (directories left out).
struct ZipMemberEntry {
  std::string key;  // zip::MemberInfo::key: the zip_entry its row is stored under
  std::uint64_t size = 0;
  std::size_t index = 0;  // its index in the zip
};

// One walked entry, with the member list of a Takeout zip the enumeration could open.
struct ScanEntry {
  sources::WalkEntry walk;
  std::optional<std::vector<ZipMemberEntry>> members;
};

// The entries of one source as its enumeration kept them; an error text instead when
// the source could not be walked.
struct WalkList {
  std::int64_t source_id = 0;
  std::string root;
  std::vector<ScanEntry> entries;
  std::optional<std::string> error;
};

// File size -> 1 (one file has it) or 2 (two or more).
using SizeCounts = std::unordered_map<std::uint64_t, std::uint8_t>;
// Adds one file of the size (saturating at 2).
inline void count_size(SizeCounts& counts, std::uint64_t size) {
  auto& c = counts[size];
  if (c < 2) ++c;
}
// Adds another census into `into` (sum, capped at 2).
void merge_sizes(SizeCounts& into, const SizeCounts& from);

// What the enumeration of one device group found.
struct Enumeration {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  SizeCounts sizes;
  std::vector<WalkList> lists;
};

// A stored row as a rescan sees it.
struct KnownRow {
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  bool light_only = false;  // a light key and no BLAKE3
  bool failed = false;      // its last read failed, or it was not found: read again
  std::int64_t id = 0;
};

// (rel_path, zip_entry; none for NULL) of a stored row.
using RowKey = std::pair<std::string, std::optional<std::string>>;
struct RowKeyHash {
  std::size_t operator()(const RowKey& k) const noexcept;
};
using SourceRows = std::unordered_map<RowKey, KnownRow, RowKeyHash>;
using KnownRows = std::map<std::int64_t, std::shared_ptr<const SourceRows>>;

// What a worker's walk of one source found, for telling which stored rows are gone.
struct FoundRows {
  std::unordered_set<RowKey, RowKeyHash> keys;
  std::unordered_set<std::string> whole;  // zips whose members were not listed: all their rows count as found
  bool complete = true;                   // false once the walk or a listing failed
};

// What a scan worker measured of its disk, per source.
struct MeasuredFacts {
  std::optional<double> seek_ms;
  std::uint32_t samples = 0;
  std::optional<db::DiskMedium> medium;
  db::DiskOrigin origin = db::DiskOrigin::probe;
  std::optional<std::string> bus;
};
struct MeasuredDiskFacts {
  Mutex lock;
  std::map<std::int64_t, MeasuredFacts> by_source GUARDED_BY(lock);
};
// Sources whose stored medium and origin are both known.
using StoredDiskFacts = std::map<std::int64_t, std::pair<db::DiskMedium, db::DiskOrigin>>;

// A file read into memory, on its way to the side-store pass.

}  // namespace lu::scan
