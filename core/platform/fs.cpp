#include "core/platform/fs.hpp"

#include "core/platform/fs_calls.hpp"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace lu::platform {

void Fd::reset() {
  if (fd_ >= 0) sys::close(fd_);
  fd_ = -1;
}

Status Fd::close() {
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close reports an error; never retry it.
  if (sys::close(fd) != 0 && errno != EINTR) return fail_errno(errno);
  return {};
}

int open_keeping_atime(const char* path, int flags) {
  int fd = sys::open(path, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = sys::open(path, flags);
  return fd;
}

Status fsync_retry(int fd) {
  while (sys::fsync(fd) != 0) {
    if (errno != EINTR) return fail_errno(errno);
  }
  return {};
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = sys::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n == 0) return fail_errno(EIO);  // a write that makes no progress would loop forever
    done += static_cast<size_t>(n);
  }
  return {};
}

std::vector<std::string> path_names(const std::filesystem::path& p) {
  std::vector<std::string> names;
  const std::string& s = p.native();
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string piece = s.substr(i, j - i);
    if (!piece.empty() && piece != ".") names.push_back(std::move(piece));
    i = j + 1;
  }
  return names;
}

std::filesystem::path join_names(std::span<const std::string> names) {
  std::string out;
  for (const auto& n : names) out += "/" + n;
  return out.empty() ? std::filesystem::path("/") : std::filesystem::path(out);
}

Result<Fd> open_dir_nofollow(const std::filesystem::path& folder) {
  if (folder.native().empty() || folder.native()[0] != '/') return fail_errno(EINVAL);
  std::vector<std::string> names = path_names(folder);
  int last_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int walk_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd cur(sys::open("/", names.empty() ? last_flags : walk_flags));
  if (!cur) return fail_errno(errno);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "..") return fail_errno(EINVAL);
    int flags = i + 1 == names.size() ? (last_flags | O_NOFOLLOW) : walk_flags;
    Fd next(sys::openat(cur.get(), names[i].c_str(), flags));
    if (!next) return fail_errno(errno);
    cur = std::move(next);
  }
  return cur;
}

Status rename_noreplace_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (sys::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return fail_errno(err);
  // The file system cannot rename exclusively: a hard link fails on an existing name
  // just as the exclusive rename does, and the old name is removed only afterwards.
  if (sys::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return fail_errno(errno);
  if (sys::unlinkat(from_dir, from.c_str(), 0) != 0) {
    const int err = errno;
    // The move answers an error, so it must not have happened: the new name goes again
    // and the file stays only where it was.
    (void)sys::unlinkat(to_dir, to.c_str(), 0);
    return fail_errno(err);
  }
  return {};
}

Result<std::vector<std::string>> list_names(const std::filesystem::path& folder) {
  int fd = sys::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail_errno(errno);
  DIR* dir = sys::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    sys::close(fd);
    return fail_errno(err);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = sys::readdir(dir);
    if (!e) break;
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  sys::closedir(dir);
  if (err != 0) return fail_errno(err);
  return names;
}

}  // namespace lu::platform
