// Where the comparison gets a file's bytes, and how hard it may lean on each disk. Before
// the verdict workers start, the run plans the reads: the device of every file, how many
// reads each device takes at once (one for a hard disk, eight for anything else), and
// which identical copy on a fast device may be read instead of a file on a hard disk.
// During the comparison a worker's bytes come from the cheapest trusted place: bytes it
// still holds, the scan's side store, a copy on a fast disk proven by its BLAKE3, or the
// file itself, each device read under its device's read slot. Sources are only read.
// A worker holds at most one read slot at a time, only while it reads, and never while
// it holds the decode budget's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/analysis/analysis_compare.hpp"
#include "core/analysis/analysis_load_image.hpp"
#include "core/analysis/analysis_params.hpp"
#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/scan/media_record.hpp"

namespace lu::analysis {

// The most bytes one worker keeps between reads (24 MiB).
inline constexpr std::uint64_t kKeptBytesMax = 25'165'824;
// Readers of a device that is not a hard disk, and of the side store.
inline constexpr std::uint32_t kFastReaders = 8;

// The read plan of a job: the device of every file (devices numbered 0, 1, ... in order
// of first appearance of their source roots), one reader per hard disk and eight for any
// other device with `io` automatic, the fixed count (at least 1) with `io` fixed. A device
// is a hard disk unless every source with files on it is known to be fast; with no disk
// facts at all every device is one. Error: the database's, from reading the disk facts.
Result<DevicePlan> device_read_slots(sqlite::Connection& conn, std::int64_t job_id,
                                     std::span<const media::Media> media, const VerdictIo& io);

// For every file, the file whose bytes may be read in its place: a file on a slow device
// whose full BLAKE3 key is also held by a non-empty file on a fast device gets the first
// such file; every other file is its own.
std::vector<std::uint64_t> digest_representatives(std::span<const media::Media> media,
                                                  std::span<const std::uint64_t> device_of_file,
                                                  const std::vector<bool>& slow);

// The read slots of a plan: one per device with its readers, then the side store's with
// eight; the side store's index is the number of devices.
std::shared_ptr<std::vector<std::unique_ptr<ReadSlot>>> make_read_slots(const DevicePlan& plan);

// Runs `read` once a read of the slot may start, and frees the slot afterwards.
template <class F>
auto read_under_slot(ReadSlot& slot, F&& read) {
  {
    MutexLock held(slot.lock);
    while (slot.running >= slot.limit) held.wait(slot.wake);
    ++slot.running;
  }
  struct Release {
    ReadSlot& slot;
    ~Release() {
      {
        MutexLock held(slot.lock);
        --slot.running;
      }
      slot.wake.notify_one();
    }
  } release{slot};
  return read();
}

// Why the bytes of a file could not be had.
struct ByteReadError {
  ReadFailure kind = ReadFailure::other;  // too_large: refused by its recorded size, unread
  Error error;
};

// The whole bytes of media index `i` (see the header), counted in the cache's files_read,
// bytes_read, side_reads and side_bytes; new bytes go through keep_bytes. Errors: the
// recorded size over max_file_bytes (too_large), else the read error of the file itself.
std::expected<BytesRef, ByteReadError> load_bytes(VerdictCache& cache, std::size_t i);

// Renders the thumbnail of `i` from `bytes` when the run has a thumbnail cache (a new one
// counts in `thumbs`; errors are dropped), and keeps the bytes for the worker when it has
// a read plan and its kept bytes stay within 24 MiB. Answers the same bytes.
BytesRef keep_bytes(VerdictCache& cache, std::size_t i, BytesRef bytes);

// The image of media index `i` loaded within the run's budget, its bytes from load_bytes.
ImageRef load_image(VerdictCache& cache, std::size_t i);

// Drops the image and the kept bytes of `i`.
void forget_image(VerdictCache& cache, std::size_t i);

}  // namespace lu::analysis
