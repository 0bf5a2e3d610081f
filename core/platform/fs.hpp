// The Linux file-system calls the write guard, the log and the hashing reads stand on:
// an owning descriptor, EINTR-safe sync and write, folder descriptors opened without
// following any symbolic link, and the rename that never replaces an existing name.
// Assumes absolute, canonical paths where it says so; never follows a link it did not expect.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace lu::platform {

// An owned file descriptor, closed when dropped (-1 means none).
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  // Closes now and reports the close's own failure (a late write error on some file systems).
  Status close();

 private:
  int fd_ = -1;
};

// fsync, repeated while interrupted by a signal.
Status fsync_retry(int fd);

// Writes every byte (short and interrupted writes continue).
Status write_all(int fd, std::span<const std::uint8_t> bytes);

// open(2) of a file that is only read, with O_NOATIME added so that reading it leaves its
// access time alone (reading a whole collection would otherwise touch every file). The
// system refuses O_NOATIME on a file of another owner (EPERM); that open is then made
// without it. Answers the descriptor, or -1 with errno set.
int open_keeping_atime(const char* path, int flags);

// Opens the folder at an absolute path for reading by walking it one component at a
// time from "/" with O_NOFOLLOW, so a component that is (or was swapped for) a symbolic
// link fails (ELOOP or ENOTDIR) instead of being followed. Only search permission is
// needed on the folders above the last one. The path must be absolute with no "..".
Result<Fd> open_dir_nofollow(const std::filesystem::path& folder);

// Moves from_dir/from to to_dir/to without ever replacing an existing name:
// renameat2(RENAME_NOREPLACE), and where the file system or kernel does not offer it
// (EINVAL, ENOSYS) a hard link to the new name followed by removal of the old one.
// An existing destination fails with EEXIST (kind already-exists).
Status rename_noreplace_at(int from_dir, const std::string& from, int to_dir, const std::string& to);

// The names in a folder (without "." and ".."), in the order the system lists them, read
// through the file-system door so that a test can fail the listing. Links are listed,
// not followed; the folder itself is opened following links like open(2). Errors: those of
// opening (not-found for a missing folder) and of reading the listing.
Result<std::vector<std::string>> list_names(const std::filesystem::path& folder);

// Splits an absolute path into its names, dropping empty and "." pieces (so "/a//./b/"
// gives {"a", "b"}). ".." is kept for the caller to refuse.
std::vector<std::string> path_names(const std::filesystem::path& p);

// Joins names under "/" ({"a","b"} gives "/a/b"; {} gives "/").
std::filesystem::path join_names(std::span<const std::string> names);

}  // namespace lu::platform
