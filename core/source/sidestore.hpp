// The side store: copies of selected source files, kept by the scan in the application-data
// folder so that later work need not go back to a slow, removable or zipped source.
// Assumes one writer per scan run and any number of readers; a pack holds at most 16 GiB.
// Never hands out bytes it has not verified against their BLAKE3 name.
//
// Stored format (folder "side" beside the job database), one pair of files per scan run:
//   side-<job>-<n>.pack.lu-scratch  the blobs' bytes back to back, nothing else
//   side-<job>-<n>.idx.lu-scratch   one line per blob: "<64 hex> <offset> <length>\n"
// Invariants:
//   1. n is the smallest number for which neither name of the pair exists.
//   2. Blob i starts where blob i-1 ended; the first starts at 0.
//   3. A key occurs at most once per index; the first entry met for a key wins.
//   4. offset + length never passes 16 GiB (0x400000000).
//   5. A blob is handed out only when the BLAKE3 of the bytes read equals its key; a
//      damaged, truncated or foreign pack yields nothing, never wrong bytes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/thread_safety.hpp"
#include "core/store/scan_file_record.hpp"

namespace lu::guard {
struct WritableRoots;
}

namespace lu::sidestore {

using Digest = std::array<std::uint8_t, 32>;

inline constexpr std::uint64_t kPackCap = 17'179'869'184ULL;  // 16 GiB
inline constexpr std::string_view kScratchSuffix = ".lu-scratch";

// 64 lower-case hex digits of a digest.
std::string to_hex(std::span<const std::uint8_t> bytes);
// 32 bytes from exactly 64 hex digits (either case); none otherwise.
std::optional<Digest> digest_from_hex(std::string_view text);
// BLAKE3 of the bytes.
Digest blake3_of(std::span<const std::uint8_t> bytes);

struct DigestHash {
  std::size_t operator()(const Digest& d) const noexcept;
};

// The write side of one scan run. Shared by every worker of the side-store pass; the
// lock serialises the check, both writes and the bookkeeping so that index offsets always
// match the pack. The files are closed when the last share is dropped.
struct SideStore;

struct SideWriter {
  std::filesystem::path folder;
  // The job's pairs from earlier scans, read when the writer was made: a blob that one of
  // them holds and that reads back whole is not written again. Never changes.
  std::unique_ptr<SideStore> earlier;
  Mutex lock;
  std::unordered_set<Digest, DigestHash> stored GUARDED_BY(lock);
  std::uint64_t written GUARDED_BY(lock) = 0;
  int pack GUARDED_BY(lock) = -1;
  int index GUARDED_BY(lock) = -1;
  bool failed GUARDED_BY(lock) = false;
  std::uint64_t cap = kPackCap;

  SideWriter() = default;
  SideWriter(const SideWriter&) = delete;
  SideWriter& operator=(const SideWriter&) = delete;
  ~SideWriter();
};

struct SideEntry {
  std::size_t pack = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The read side of every pair of one job. Never empty; unchanged after opening; any
// number of threads may read at once (positional reads only). Closes its packs when dropped.
struct SideStore {
  std::vector<int> packs;
  std::unordered_map<std::string, SideEntry> entries;

  SideStore() = default;
  SideStore(SideStore&& other) noexcept;
  SideStore& operator=(SideStore&& other) noexcept;
  SideStore(const SideStore&) = delete;
  SideStore& operator=(const SideStore&) = delete;
  ~SideStore();
};

// The side folder for a job database path: its parent folder ("/" when none) + "side".
std::filesystem::path side_folder(const std::filesystem::path& db_path);

// Creates the side folder under the data folder's roots and the next free pair of the job
// (both files new, nothing replaced), and reads the job's earlier pairs so that blobs
// they hold intact are not stored again. Errors: the guard's refusal, the folder creation or
// the open. A pack created before a failed index open stays behind, empty.
Result<std::shared_ptr<SideWriter>> create_writer(const guard::WritableRoots& roots,
                                                  const std::filesystem::path& db_path,
                                                  std::int64_t job);

// Appends one blob and its index line, unless the writer has failed, the digest is already
// in this pack, or the pack would pass its cap. A failed write turns the writer off for
// the rest of its scan; nothing is reported.
void store_blob(SideWriter& writer, const Digest& digest, std::span<const std::uint8_t> bytes);

// Reads every pair of the job in the folder. None when the folder cannot be listed or no
// entry could be read. Malformed lines, packs that cannot be opened and unreadable
// indexes are skipped silently.
std::optional<SideStore> open_reader(const std::filesystem::path& side_folder, std::int64_t job);

// Whether the key (compared byte for byte) has an entry; false without a store.
bool has_blob(const SideStore* store, std::string_view key);

// The blob's bytes when they can be read whole and their BLAKE3 equals the key; none for a
// missing key, an entry that runs past its pack's end or the cap, a short pack, a read
// error or a digest mismatch. The caller owns the bytes.
std::optional<Bytes> read_blob(const SideStore& store, std::string_view key);

// Closes every pack and frees the entries.
void drop_reader(std::optional<SideStore>& store);

// Removes every entry of the side folder whose name starts with "side-<job>-" and ends
// with ".lu-scratch", each through the guard's scratch removal under the data folder's
// roots. Answers how many were removed; the first failed removal is the error. A folder
// that does not exist removes nothing.
Result<std::uint64_t> remove_job_files(const guard::WritableRoots& roots,
                                       const std::filesystem::path& side_folder,
                                       std::int64_t job);

// Removes the pairs (of any job) that hold nothing: a pack and an index that are both
// empty, or an empty one whose partner is missing (a pair whose index could not be
// opened). Each removal goes through the guard's scratch removal under the data
// folder's roots. Call only while no scan writes: a new pair is empty too. Answers how
// many files were removed; the first failed removal is the error. A folder that does
// not exist removes nothing.
Result<std::uint64_t> remove_empty_pairs(const guard::WritableRoots& roots, const std::filesystem::path& side_folder);

}  // namespace lu::sidestore
