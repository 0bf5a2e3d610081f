// Placing files in the library: a kept file reaches its planned place either by moving its
// staged copy or by the copy protocol (a ".partial" temporary, bytes hashed while copied
// and proven against the scan, a full sync, a rename that never replaces, a folder sync),
// one file at a time or a batch at a time with one folder sync per batch.
// Assumes the target's folder exists and the roots are the library's. Never overwrites a
// library file and never leaves more than a ".partial" behind, and that only when killed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/thread_safety.hpp"
#include "core/copy/library_copy.hpp"
#include "core/source/read_source.hpp"

namespace lu::guard {
struct WritableRoots;
}

namespace lu::staging {

// A file now in the library: its size and BLAKE3 (64 lower-case hex digits).
struct Placed {
  std::uint64_t bytes = 0;
  std::string blake3;
};

// Puts the request's file at target: the staged copy when staging has one for a full
// BLAKE3 key, else a copy from the source (zip members through the slot's archive).
// Errors: already-exists when the target exists (a staged copy goes back to the
// registry); the copy protocol's errors; a staged copy refused for any other reason is
// left for the clean-up and the file is copied from its source instead. `lock`, when
// given, is held while the source is read.
Result<Placed> place_file(const guard::WritableRoots& roots, const std::filesystem::path& target,
                          const library::CopyRequest& request, library::OpenZip& slot, Mutex* lock);

// One file of a batch: its planned place in the library and its source.
struct PlaceJob {
  std::filesystem::path target;
  library::CopyRequest request;
};

// Bounds a caller keeps a batch within: every file of a batch holds two descriptors and
// its unsynced bytes until the batch's commit, and none is placed before that.
inline constexpr std::size_t kBatchFiles = 32;
inline constexpr std::uint64_t kBatchBytes = 64ull << 20;

// Places a batch of files, each as place_file would, but pays each folder's sync once for
// the batch instead of once per file. Every copy is written to its ".partial", proven
// against the scan's key and its write-back started; then, under the commit lock, each
// is synced and moved onto its name without replacing, and each folder that received a
// file is synced once. A file counts as placed only when its answer here says so, which
// is only after the sync of its folder succeeded. Answers one result per job, in order,
// with place_file's errors; a failed folder sync fails every file moved into that folder
// by this batch (they stand complete under their names, and a later attempt fails with
// already-exists, as after place_file's failed folder sync). Staged copies are moved in
// one by one as place_file does.
std::vector<Result<Placed>> place_batch(const guard::WritableRoots& roots, std::span<const PlaceJob> jobs,
                                        library::OpenZip& slot, Mutex* lock);

// The copy protocol from a reader of the source. Errors: the guard's refusals and "no file
// name" (nothing touched); already-exists for a leftover "<target>.partial" (left in place)
// or for a target that appeared meanwhile (left untouched); the source's errors (marked
// as source reads) and the proof's mismatch; write and sync errors. Every failure after
// the temporary was created removes it; a failed folder sync is reported although the
// file already stands complete under its final name.
Result<Placed> copy_to_library(const guard::WritableRoots& roots, const std::filesystem::path& target,
                               read::Reader& reader, const library::CopyRequest& request,
                               std::uint64_t expected_size, Mutex* lock);

// Writes a file the build makes itself at a relative path of the library. Existing
// equal bytes count as written; errors: invalid-input "unsafe library path <rel>",
// already-exists "<rel> exists with other content" (<rel> shown as text, invalid UTF-8
// as U+FFFD), the guard's and the file system's.
Status write_library_file(const guard::WritableRoots& roots, const std::filesystem::path& library,
                          std::string_view rel_path, std::span<const std::uint8_t> bytes);

// The text a failed copy records: for already-exists "<library path> appeared in the
// library meanwhile; resume to pick another name" (the path shown as text, invalid UTF-8
// as U+FFFD), else the error's own text.
std::string copy_error_text(std::string_view library_path, Error error);

// Whether a failed copy was the source's fault: the error is a source read's, the second
// path is given and its status can be read, and the source is still a regular file.
bool source_fault(const Error& error, const std::filesystem::path& source,
                  const std::optional<std::filesystem::path>& second);

}  // namespace lu::staging
