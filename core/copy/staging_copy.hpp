// The library's copy protocol in two halves, shared by placing one file and placing a
// batch: a copy written in full to "<target>.partial" and proven against the scan's key,
// then, later and under the library's commit lock, synced and moved onto its name without
// replacing. Internal to placing (staging_place*.cpp). Never names a file that was not
// synced first, and never leaves its temporary behind unless the process is killed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/base/thread_safety.hpp"
#include "core/platform/fs.hpp"
#include "core/copy/library_copy.hpp"
#include "core/source/read_source.hpp"
#include "core/copy/staging_place.hpp"

namespace lu::guard {
struct WritableRoots;
}

namespace lu::staging {

// A copy between its proof and its move into place. Dropping it before sync_and_move()
// has moved it closes and removes the temporary.
class PendingCopy {
 public:
  // The guard's checks of the target and of its temporary, the exclusive create in the
  // target's folder (opened without following links), and the one pass that reads the
  // source, writes every byte to the temporary and proves them, with `lock` held during
  // that pass. Errors: the guard's refusals, "no file name", already-exists for a
  // leftover temporary (left in place), the source's and the proof's errors, write errors;
  // after a failure nothing of this copy is left.
  static Result<PendingCopy> write(const guard::WritableRoots& roots, const std::filesystem::path& target,
                                   read::Reader& reader, const library::CopyRequest& request,
                                   std::uint64_t expected_size, Mutex* lock);

  // The same from the request's source: a zip member through the slot's archive, or the
  // plain file opened read-only (and closed before the answer).
  static Result<PendingCopy> write_from_source(const guard::WritableRoots& roots, const std::filesystem::path& target,
                                               const library::CopyRequest& request, library::OpenZip& slot,
                                               Mutex* lock);

  PendingCopy(PendingCopy&&) = default;
  PendingCopy& operator=(PendingCopy&&) = default;
  ~PendingCopy();

  // Asks the system to start writing the temporary's bytes to the disk now, so that the
  // later sync finds them on their way; a write-back error fails the copy here.
  Status start_writeback();

  // Full sync of the bytes, close, and the rename that never replaces (already-exists
  // when the target appeared meanwhile; it is left untouched). One fsync is the full sync
  // on Linux: it writes data and metadata and flushes the disk's write cache. From the
  // rename on the temporary is gone whatever follows; the folder is not synced here.
  Status sync_and_move();

  // The target's folder, open for its sync after the move.
  int folder() const { return dir_.get(); }
  // Its identity, so that a batch syncs each folder once.
  std::pair<dev_t, ino_t> folder_id() const { return folder_id_; }
  const std::filesystem::path& resolved() const { return resolved_; }
  Placed placed() const { return placed_; }

 private:
  PendingCopy() = default;

  std::filesystem::path resolved_;
  platform::Fd dir_, fd_;
  std::string name_, temp_;
  std::pair<dev_t, ino_t> folder_id_{};
  bool moved_ = false;
  Placed placed_;
};

// The staged copy of a full BLAKE3 key moved onto the target (with its folder synced), as
// placing prefers it. None when there is no usable staged copy and the file must be
// copied from its source: none staged, or the staged copy missing, of another size or
// refused (it stays for the clean-up). An existing target gives already-exists and the
// staged copy goes back to the registry.
std::optional<Result<Placed>> place_staged(const guard::WritableRoots& roots, const std::filesystem::path& target,
                                           const library::CopyRequest& request);

}  // namespace lu::staging
