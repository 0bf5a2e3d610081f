#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/build/manifest.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/store/hashio.hpp"

namespace lu::manifest {

namespace sys = platform::sys;

namespace {

// Opens one part below `dir` without following a link: a link fails with ELOOP (or
// ENOTDIR for a folder part opened with O_DIRECTORY), which is told apart by a look.
Result<int> open_part(int dir, const std::string& name, bool folder) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : O_NONBLOCK);
  int fd;
  do {
    fd = sys::openat(dir, name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  int err = errno;
  struct stat st {};
  if (sys::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return fail(Error::denied("symbolic link inside the library"));
    if (folder && !S_ISDIR(st.st_mode)) return fail_errno(ENOTDIR);
  }
  return fail_errno(err);
}

}  // namespace

Result<int> open_beneath(const std::filesystem::path& root, std::string_view relative) {
  if (!hashio::join_safe(root, relative)) return fail(Error::invalid_input("unsafe path"));
  // The library folder itself may be reached through a link the person chose; only
  // what lies below it must stay below it.
  int dir = sys::open(root.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (dir < 0) return fail_errno(errno);
  std::size_t pos = 0;
  for (;;) {
    std::size_t slash = relative.find('/', pos);
    bool last = slash == std::string_view::npos;
    std::string part(relative.substr(pos, last ? std::string_view::npos : slash - pos));
    auto next = open_part(dir, part, !last);
    sys::close(dir);
    if (!next) return fail(std::move(next.error()));
    if (last) {
      struct stat st {};
      if (sys::fstat(*next, &st) != 0) {
        int err = errno;
        sys::close(*next);
        return fail_errno(err);
      }
      if (!S_ISREG(st.st_mode)) {
        sys::close(*next);
        return fail(Error::invalid_data("not a regular file"));
      }
      // Reads are plain blocking reads from here on.
      ::fcntl(*next, F_SETFL, ::fcntl(*next, F_GETFL) & ~O_NONBLOCK);
      return *next;
    }
    dir = *next;
    pos = slash + 1;
  }
}

}  // namespace lu::manifest

namespace lu::manifest {

Result<hashio::HashOut> hash_open_file(int fd, const std::filesystem::path& shown, bool want_sha256) {
  hashio::CountingFile file = hashio::open_counting(shown, fd);
  // A proof must read what the disk holds: pages the cache still keeps from the write
  // would only prove the cache, so they are dropped first. Then read-ahead for one
  // sequential pass; each consumed chunk is dropped again, so proving a whole library
  // does not push out everything else.
  if (int err = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); err != 0) return fail_errno(err);
  if (int err = ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); err != 0) return fail_errno(err);
  hashio::ReadFn read = [&file](std::span<std::uint8_t> buf) -> Result<std::size_t> {
    std::uint64_t start = file.total();
    auto n = hashio::metered_read(file, buf);
    if (n && *n > 0)
      ::posix_fadvise(file.fd(), static_cast<off_t>(start), static_cast<off_t>(*n), POSIX_FADV_DONTNEED);
    return n;
  };
  return hashio::hash_reader(read, nullptr, want_sha256);
}

}  // namespace lu::manifest
