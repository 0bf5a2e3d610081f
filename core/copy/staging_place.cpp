/*
 * Gives library files their final names, either from a source copy or from bytes in memory. Copies
 * from a source or a reader are written and proven first, then committed one at a time when the
 * roots carry a commit lock. Placing a file tries the staged copy before it opens the source.
 * Bytes in memory take a separate route that accepts an identical file already present, so
 * repeating the write succeeds. The last two functions turn errors into a message or a decision
 * for the caller.
 */
#include "core/copy/staging_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/store/guard.hpp"
#include "core/store/srcio.hpp"
#include "core/copy/staging.hpp"
#include "core/copy/staging_copy.hpp"

namespace lu::staging {
namespace fs = std::filesystem;

namespace {

// Sync, the never-replacing rename and the folder sync of one copy, under the library's
// commit lock when the roots have one.
Result<Placed> commit_one(const guard::WritableRoots& roots, PendingCopy& copy) {
  std::unique_lock<Mutex> committing;
  if (roots.commit_lock) committing = std::unique_lock<Mutex>(*roots.commit_lock);
  (void)srcio::is_under_target(copy.resolved());
  if (auto s = copy.sync_and_move(); !s) return fail(s.error());
  // The new name survives a power loss only once its folder is synced. If this sync fails, the
  // caller gets an error although the target already exists.
  if (auto s = platform::fsync_retry(copy.folder()); !s) return fail(s.error());
  return copy.placed();
}

Result<Bytes> read_whole(const fs::path& p) {
  platform::Fd fd(platform::sys::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail_errno(errno);
  Bytes out;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = platform::sys::read(fd.get(), buf, sizeof buf);
    // A read interrupted by a signal is repeated. A short read is normal, and only 0 ends the
    // file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(errno);
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

}  // namespace

Result<Placed> place_file(const guard::WritableRoots& roots, const fs::path& target,
                          const library::CopyRequest& request, library::OpenZip& slot, Mutex* lock) {
  // A filled optional is final even when it holds an error: an existing target is reported at
  // once, without reading the source. Only an empty one leads to the copy below.
  if (auto staged = place_staged(roots, target, request)) return std::move(*staged);
  auto copy = PendingCopy::write_from_source(roots, target, request, slot, lock);
  if (!copy) return fail(copy.error());
  return commit_one(roots, *copy);
}

// Unlike place_file(), this never looks for a staged copy, and it checks the size against
// expected_size instead of request.size.
Result<Placed> copy_to_library(const guard::WritableRoots& roots, const fs::path& target, read::Reader& reader,
                               const library::CopyRequest& request, std::uint64_t expected_size, Mutex* lock) {
  auto copy = PendingCopy::write(roots, target, reader, request, expected_size, lock);
  if (!copy) return fail(copy.error());  // the temporary is removed as it goes
  return commit_one(roots, *copy);
}

Status write_library_file(const guard::WritableRoots& roots, const fs::path& library, std::string_view rel_path,
                          std::span<const std::uint8_t> bytes) {
  auto path = hashio::join_safe(library, rel_path);
  if (!path) return fail(Error::invalid_input("unsafe library path " + lossy_utf8(rel_path)));
  if (path->has_parent_path())
    if (auto made = guard::create_dir_all(roots, path->parent_path()); !made) return fail(made.error());
  struct stat st;
  // lstat does not follow links, so even a dangling link counts as an existing entry and is not
  // written over.
  if (platform::sys::lstat(path->c_str(), &st) != 0) {
    if (auto r = guard::remove_partial(roots, *path); !r) return fail(r.error());
    if (auto w = guard::write_atomic(roots, *path, bytes); !w) return fail(w.error());
    return {};
  }
  auto existing = read_whole(*path);
  if (!existing) return fail(existing.error());
  // Both ends are passed, so a difference in length is a mismatch too: an existing "abc" does not
  // pass for a new "abcd".
  if (std::equal(existing->begin(), existing->end(), bytes.begin(), bytes.end())) return {};
  return fail(Error{ErrorKind::already_exists, lossy_utf8(rel_path) + " exists with other content"});
}

std::string copy_error_text(std::string_view library_path, Error error) {
  if (error.kind == ErrorKind::already_exists)
    return lossy_utf8(library_path) + " appeared in the library meanwhile; resume to pick another name";
  return std::move(error.text);
}

// True only for a read error on a source that still stats as a regular file, while a second path
// is given and exists. A source that has vanished gives false.
bool source_fault(const Error& error, const fs::path& source, const std::optional<fs::path>& second) {
  if (!read::is_source_read_error(error) || !second) return false;
  struct stat st;
  if (platform::sys::lstat(second->c_str(), &st) != 0) return false;
  if (platform::sys::stat(source.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

}  // namespace lu::staging
