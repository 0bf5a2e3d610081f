/*
 * Brings files into the library, either by moving in a copy staged earlier or by copying from the
 * source while hashing. place_file tries the staged copy first and falls back to copy_from_source,
 * which opens a zip member or a plain file and hands it to copy_to_library. There the bytes go
 * into a Temporary beside the target, which gets the target's name only after hash_and_check has
 * accepted them and they are synced. write_library_file serves content that is already in memory.
 */
#include "core/source/staging_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/store/guard.hpp"
#include "core/store/srcio.hpp"
#include "core/source/staging.hpp"

namespace lu::staging {
namespace fs = std::filesystem;

namespace {

// The temporary of one copy, created new beside its target in a folder opened without
// following links. Dropping it before commit() closes and removes the temporary.
class Temporary {
 public:
  // The folder is opened once and the later steps work relative to that descriptor, so replacing
  // the folder's path in the meantime cannot redirect the rename or the clean-up.
  static Result<Temporary> create(const fs::path& resolved_target) {
    auto dir = platform::open_dir_nofollow(resolved_target.parent_path());
    if (!dir) return fail(dir.error());
    Temporary t;
    t.name_ = resolved_target.filename().native();
    t.temp_ = t.name_ + ".partial";
    // O_EXCL turns an existing "IMG.jpg.partial" into an error instead of a file to overwrite, so
    // two copies to one target cannot write into the same temporary.
    t.fd_ = platform::Fd(platform::sys::openat(dir->get(), t.temp_.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!t.fd_) return fail_errno(errno);
    // Set last, because the destructor takes a filled dir_ as the sign that the temporary is ours.
    // When openat fails, dir_ is still empty and the file that was in the way is not removed.
    t.dir_ = std::move(*dir);
    return t;
  }

  Temporary() = default;
  Temporary(Temporary&&) = default;
  Temporary& operator=(Temporary&&) = default;
  ~Temporary() {
    if (!dir_) return;
    fd_.reset();
    struct stat st;
    if (platform::sys::fstatat(dir_.get(), temp_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      (void)platform::sys::unlinkat(dir_.get(), temp_.c_str(), 0);  // a failed clean-up changes no answer
  }

  int fd() const { return fd_.get(); }

  // Full sync of the bytes, close, the rename that never replaces, and the folder sync.
  // Once the rename is done the temporary is gone whatever follows. One fsync is the full
  // sync here: on Linux it writes the file's data and metadata and flushes the disk's
  // write cache, so a second call only pays for another cache flush.
  Status commit() {
    if (auto s = platform::fsync_retry(fd_.get()); !s) return s;
    // Closed before the rename, so that an error reported by close still keeps the file from
    // getting its final name.
    if (auto s = fd_.close(); !s) return s;
    if (auto s = platform::rename_noreplace_at(dir_.get(), temp_, dir_.get(), name_); !s) return s;
    // Emptying dir_ disarms the destructor, since temp_ no longer names our file. If the folder
    // sync below fails, the answer is an error although the target already exists.
    platform::Fd dir = std::move(dir_);
    return platform::fsync_retry(dir.get());
  }

 private:
  platform::Fd dir_;
  platform::Fd fd_;
  std::string name_, temp_;
};

// "/lib/a/" has an empty last name and "/lib/.." has "..": neither can name a file to create.
bool has_file_name(const fs::path& p) {
  fs::path name = p.filename();
  return !name.empty() && name != "." && name != "..";
}

// A null mutex means no locking. The caller must keep the answer in a variable, as the lock ends
// when it is destroyed.
std::optional<std::unique_lock<std::mutex>> maybe_lock(std::mutex* m) {
  if (!m) return std::nullopt;
  return std::unique_lock<std::mutex>(*m);
}

// Copies from the source when no staged copy could be used.
Result<Placed> copy_from_source(const guard::WritableRoots& roots, const fs::path& target,
                                const library::CopyRequest& request, library::OpenZip& slot, std::mutex* lock) {
  if (request.is_member()) {
    auto archive = library::open_source_file(slot, request.source);
    if (!archive) return fail(archive.error());
    auto member = (*archive)->open_member(std::string_view(*request.zip_entry));
    // Keeps the text of the member's error but not its kind.
    if (!member) return fail(Error::other(member.error().text));
    return copy_to_library(roots, target, **member, request, request.size, lock);
  }
  auto file = read::MeteredFile::open(request.source);
  if (!file) return fail(file.error());
  return copy_to_library(roots, target, *file, request, request.size, lock);
}

Result<Bytes> read_whole(const fs::path& p) {
  platform::Fd fd(platform::sys::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail_errno(errno);
  Bytes out;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = platform::sys::read(fd.get(), buf, sizeof buf);
    // A signal that interrupts the read is no failure: the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(errno);
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

}  // namespace

Result<Placed> place_file(const guard::WritableRoots& roots, const fs::path& target,
                          const library::CopyRequest& request, library::OpenZip& slot, std::mutex* lock) {
  if (request.key.kind == library::ContentKey::Kind::blake3) {
    if (auto staged = find_staged(roots, request.key.text)) {
      auto moved = guard::commit_staged(roots, staged->path, target, request.size);
      // Nothing is hashed again here: the key that found the staged copy is answered as its hash.
      if (moved) return Placed{*moved, request.key.text};
      // The target's name is taken, which would stop a copy from the source as well. The staged
      // copy is recorded again and the error goes to the caller.
      if (moved.error().kind == ErrorKind::already_exists) {
        record_staged(roots, std::move(staged->key), std::move(staged->path));
        return fail(moved.error());
      }
      // Missing, of another size or refused: left for the clean-up; copy from the source.
    }
  }
  return copy_from_source(roots, target, request, slot, lock);
}

Result<Placed> copy_to_library(const guard::WritableRoots& roots, const fs::path& target, read::Reader& reader,
                               const library::CopyRequest& request, std::uint64_t expected_size, std::mutex* lock) {
  auto resolved = guard::check_writable(roots, target);
  if (!resolved) return fail(resolved.error());
  if (!has_file_name(*resolved)) return fail(Error::denied("no file name"));
  fs::path temp_path = *resolved;
  // The temporary's own path must pass the check too. The suffix has to stay the same as the one
  // Temporary::create appends.
  temp_path += ".partial";
  if (auto t = guard::check_writable(roots, temp_path); !t) return fail(t.error());
  auto temp = Temporary::create(*resolved);
  if (!temp) return fail(temp.error());
  Result<hashio::HashOut> out;
  {
    // The caller's lock covers reading, hashing and writing, and ends with this block, so the slow
    // syncs in commit() do not hold it.
    auto held = maybe_lock(lock);
    const int fd = temp->fd();
    hashio::SinkFn sink = [fd](std::span<const std::uint8_t> bytes) { return platform::write_all(fd, bytes); };
    out = library::hash_and_check(reader, &sink, request.key, expected_size);
  }
  if (!out) return fail(out.error());  // the temporary is removed as it goes
  // When roots carries a commit lock, copies that share it sync and rename one at a time.
  auto committing = roots.commit_lock ? std::optional<std::unique_lock<std::mutex>>(*roots.commit_lock) : std::nullopt;
  (void)srcio::is_under_target(*resolved);
  if (auto s = temp->commit(); !s) return fail(s.error());
  return Placed{out->bytes, out->blake3};
}

// Can be repeated: writing the same bytes to the same path again succeeds without touching the
// file, while a file with other content is left as it is and answered with already_exists.
Status write_library_file(const guard::WritableRoots& roots, const fs::path& library, std::string_view rel_path,
                          std::span<const std::uint8_t> bytes) {
  auto path = hashio::join_safe(library, rel_path);
  if (!path) return fail(Error::invalid_input("unsafe library path " + lossy_utf8(rel_path)));
  if (path->has_parent_path())
    if (auto made = guard::create_dir_all(roots, path->parent_path()); !made) return fail(made.error());
  struct stat st;
  if (platform::sys::lstat(path->c_str(), &st) != 0) {
    if (auto r = guard::remove_partial(roots, *path); !r) return fail(r.error());
    if (auto w = guard::write_atomic(roots, *path, bytes); !w) return fail(w.error());
    return {};
  }
  auto existing = read_whole(*path);
  if (!existing) return fail(existing.error());
  // The four-iterator form compares lengths as well, so a file that merely begins with the same
  // bytes does not count as equal.
  if (std::equal(existing->begin(), existing->end(), bytes.begin(), bytes.end())) return {};
  return fail(Error{ErrorKind::already_exists, lossy_utf8(rel_path) + " exists with other content"});
}

std::string copy_error_text(std::string_view library_path, Error error) {
  if (error.kind == ErrorKind::already_exists)
    return lossy_utf8(library_path) + " appeared in the library meanwhile; resume to pick another name";
  return std::move(error.text);
}

// True when reading the source failed although it is still there as a regular file, and a second
// path exists. A source that has vanished, as on an unplugged disk, answers false.
bool source_fault(const Error& error, const fs::path& source, const std::optional<fs::path>& second) {
  if (!read::is_source_read_error(error) || !second) return false;
  struct stat st;
  if (platform::sys::lstat(second->c_str(), &st) != 0) return false;
  // Refills st, so it must stay after the call for second: the type tested below is the source's.
  // stat follows links, so a link to a regular file counts.
  if (platform::sys::stat(source.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

}  // namespace lu::staging
