/*
 * Streams a file's bytes into a ".partial" neighbour of its target while hashing them, and later
 * syncs and renames that neighbour onto the final name. The target folder is opened once, and the
 * create, the rename and the clean-up all go through that descriptor. The destructor serves as the
 * error path: once the temporary exists, returning early is enough to remove it. A staged copy
 * skips the streaming, as its registry entry is taken out and the file is moved straight onto the
 * target. After a streamed copy is moved, the caller still has to sync its folder.
 */
#include "core/copy/staging_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/platform/fs_calls.hpp"
#include "core/copy/staging.hpp"
#include "core/store/guard.hpp"

namespace lu::staging {
namespace fs = std::filesystem;
namespace sys = platform::sys;

namespace {

// A path ending in a slash has an empty filename. Without this test "a/b/" would get the temporary
// "a/b/.partial", inside the folder instead of beside it.
bool has_file_name(const fs::path& p) {
  fs::path name = p.filename();
  return !name.empty() && name != "." && name != "..";
}

// The caller's lock orders disk work and guards no member, so a lock the analysis cannot
// follow is enough.
std::unique_lock<Mutex> maybe_lock(Mutex* m) {
  // An empty unique_lock owns nothing, so a null mutex means the copy runs without waiting for
  // other disk work.
  if (!m) return {};
  return std::unique_lock<Mutex>(*m);
}

}  // namespace

Result<PendingCopy> PendingCopy::write(const guard::WritableRoots& roots, const fs::path& target, read::Reader& reader,
                                       const library::CopyRequest& request, std::uint64_t expected_size,
                                       Mutex* lock) {
  auto resolved = guard::check_writable(roots, target);
  if (!resolved) return fail(resolved.error());
  if (!has_file_name(*resolved)) return fail(Error::denied("no file name"));
  fs::path temp_path = *resolved;
  temp_path += ".partial";
  if (auto t = guard::check_writable(roots, temp_path); !t) return fail(t.error());
  auto dir = platform::open_dir_nofollow(resolved->parent_path());
  if (!dir) return fail(dir.error());
  struct stat st {};
  if (sys::fstat(dir->get(), &st) != 0) return fail_errno(errno);

  PendingCopy copy;
  copy.resolved_ = std::move(*resolved);
  copy.name_ = copy.resolved_.filename().native();
  copy.temp_ = copy.name_ + ".partial";
  copy.folder_id_ = {st.st_dev, st.st_ino};
  // O_EXCL keeps two writers of one target apart: for "x.bin" both want "x.bin.partial", and the
  // second fails here instead of mixing its bytes into the first one's file.
  copy.fd_ = platform::Fd(
      sys::openat(dir->get(), copy.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!copy.fd_) return fail_errno(errno);  // a leftover temporary stays where it is
  copy.dir_ = std::move(*dir);              // from here on, dropping the copy removes the temporary

  Result<hashio::HashOut> out;
  {
    // The block ends the lock with the copying pass, so the later sync and rename do not hold it.
    auto held = maybe_lock(lock);
    const int fd = copy.fd_.get();
    hashio::SinkFn sink = [fd](std::span<const std::uint8_t> bytes) { return platform::write_all(fd, bytes); };
    out = library::hash_and_check(reader, &sink, request.key, expected_size);
  }
  if (!out) return fail(out.error());
  copy.placed_ = Placed{out->bytes, std::move(out->blake3)};
  return copy;
}

Result<PendingCopy> PendingCopy::write_from_source(const guard::WritableRoots& roots, const fs::path& target,
                                                   const library::CopyRequest& request, library::OpenZip& slot,
                                                   Mutex* lock) {
  if (request.is_member()) {
    auto archive = library::open_source_file(slot, request.source);
    if (!archive) return fail(archive.error());
    auto member = (*archive)->open_member(std::string_view(*request.zip_entry));
    // The member's error keeps its text but loses its kind, so callers see kind other.
    if (!member) return fail(Error::other(member.error().text));
    return write(roots, target, **member, request, request.size, lock);
  }
  auto file = read::MeteredFile::open(request.source);
  if (!file) return fail(file.error());
  return write(roots, target, *file, request, request.size, lock);
}

PendingCopy::~PendingCopy() {
  // dir_ is empty when the create failed, since write() fills it only afterwards. It must be empty
  // in a moved-from copy too, or returning from write() would delete the temporary just handed
  // over.
  if (!dir_ || moved_) return;  // moved: the temporary's name may already be another writer's
  fd_.reset();
  struct stat st;
  if (sys::fstatat(dir_.get(), temp_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    (void)sys::unlinkat(dir_.get(), temp_.c_str(), 0);  // a failed clean-up changes no answer
}

Status PendingCopy::start_writeback() {
  // Offset 0 with length 0 covers the file to its end. This only starts the writing and makes
  // nothing durable, so sync_and_move() still needs its fsync.
  if (sys::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return fail_errno(errno);
  return {};
}

Status PendingCopy::sync_and_move() {
  // The sync comes before the rename so that the final name never points at bytes not yet on disk.
  // If any step fails, moved_ stays false and the destructor removes the temporary.
  if (auto s = platform::fsync_retry(fd_.get()); !s) return s;
  if (auto s = fd_.close(); !s) return s;
  if (auto s = guard::commit_rename_at(dir_.get(), temp_, dir_.get(), name_); !s) return s;
  moved_ = true;
  return {};
}

std::optional<Result<Placed>> place_staged(const guard::WritableRoots& roots, const fs::path& target,
                                           const library::CopyRequest& request) {
  if (request.key.kind != library::ContentKey::Kind::blake3) return std::nullopt;
  // This takes the entry out of the registry, so a path that returns without recording it again
  // gives the staged copy up for later requests.
  auto staged = find_staged(roots, request.key.text);
  if (!staged) return std::nullopt;
  auto moved = guard::commit_staged(roots, staged->path, target, request.size);
  if (moved) return Placed{*moved, request.key.text};
  if (moved.error().kind == ErrorKind::already_exists) {
    record_staged(roots, std::move(staged->key), std::move(staged->path));
    return fail(moved.error());
  }
  return std::nullopt;  // missing, of another size or refused: left for the clean-up
}

}  // namespace lu::staging
