// The one door through which the engine's file work reaches the system: opening, reading
// and writing files, syncing and starting write-back, renaming, linking, removing, making
// and listing folders, and the looks at a file's status and access.
// The system's own calls sit behind a table of function pointers; a test installs a table
// of its own (for example one that fails the third write with ENOSPC) and every writer
// meets that failure exactly where the disk would give it. The table is process-wide.
// Assumes callers keep their careful forms (O_NOFOLLOW, O_EXCL, RENAME_NOREPLACE): the
// door passes flags through untouched and never adds or drops one.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace lu::platform {

// Each entry behaves as the system call of the same name: the answer, and errno on failure.
struct FsCalls {
  int (*openat)(int dir, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, std::size_t n);
  ssize_t (*pread)(int fd, void* buf, std::size_t n, off_t offset);
  ssize_t (*write)(int fd, const void* buf, std::size_t n);
  int (*fsync)(int fd);
  // Starts writing a file's dirty pages back without waiting (SYNC_FILE_RANGE_WRITE): no
  // promise of durability, only an earlier start for the fsync that later makes it.
  int (*sync_file_range)(int fd, off_t offset, off_t n, unsigned flags);
  int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
  int (*unlinkat)(int dir, const char* path, int flags);
  int (*mkdirat)(int dir, const char* path, mode_t mode);
  int (*fstatat)(int dir, const char* path, struct stat* st, int flags);
  int (*fstat)(int fd, struct stat* st);
  // Whether the caller may reach a path in `mode` (R_OK, W_OK, X_OK, F_OK): a status look.
  int (*faccessat)(int dir, const char* path, int mode, int flags);
  // Listing: fdopendir takes over the descriptor; readdir answers nullptr at the end (errno
  // unchanged) or on an error (errno set); closedir closes the descriptor too.
  DIR* (*fdopendir)(int fd);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
};

// The system's own calls.
const FsCalls& system_fs_calls();

// The table in use (the system's unless a test installed another).
const FsCalls& fs_calls();

// Installs `calls` for the whole process and answers the one it replaces; nullptr puts
// the system's back. The table must outlive its use. Tests only: swapping while another
// thread is inside a call lets that call finish on the old table.
const FsCalls* install_fs_calls(const FsCalls* calls);

// Short forms used at call sites, so that `::openat(` becomes `sys::openat(`.
namespace sys {
inline int openat(int dir, const char* p, int flags, mode_t mode = 0) { return fs_calls().openat(dir, p, flags, mode); }
inline int open(const char* p, int flags, mode_t mode = 0) { return fs_calls().openat(AT_FDCWD, p, flags, mode); }
inline int close(int fd) { return fs_calls().close(fd); }
inline ssize_t read(int fd, void* buf, std::size_t n) { return fs_calls().read(fd, buf, n); }
inline ssize_t pread(int fd, void* buf, std::size_t n, off_t off) { return fs_calls().pread(fd, buf, n, off); }
inline ssize_t write(int fd, const void* buf, std::size_t n) { return fs_calls().write(fd, buf, n); }
inline int fsync(int fd) { return fs_calls().fsync(fd); }
inline int sync_file_range(int fd, off_t off, off_t n, unsigned flags) {
  return fs_calls().sync_file_range(fd, off, n, flags);
}
inline int renameat2(int fd1, const char* a, int fd2, const char* b, unsigned flags) {
  return fs_calls().renameat2(fd1, a, fd2, b, flags);
}
inline int linkat(int fd1, const char* a, int fd2, const char* b, int flags) {
  return fs_calls().linkat(fd1, a, fd2, b, flags);
}
inline int unlinkat(int dir, const char* p, int flags) { return fs_calls().unlinkat(dir, p, flags); }
inline int mkdirat(int dir, const char* p, mode_t mode) { return fs_calls().mkdirat(dir, p, mode); }
inline int mkdir(const char* p, mode_t mode) { return fs_calls().mkdirat(AT_FDCWD, p, mode); }
inline int fstatat(int dir, const char* p, struct stat* st, int flags) { return fs_calls().fstatat(dir, p, st, flags); }
inline int stat(const char* p, struct stat* st) { return fs_calls().fstatat(AT_FDCWD, p, st, 0); }
inline int lstat(const char* p, struct stat* st) { return fs_calls().fstatat(AT_FDCWD, p, st, AT_SYMLINK_NOFOLLOW); }
inline int fstat(int fd, struct stat* st) { return fs_calls().fstat(fd, st); }
inline int access(const char* p, int mode) { return fs_calls().faccessat(AT_FDCWD, p, mode, 0); }
inline DIR* fdopendir(int fd) { return fs_calls().fdopendir(fd); }
inline struct dirent* readdir(DIR* d) { return fs_calls().readdir(d); }
inline int closedir(DIR* d) { return fs_calls().closedir(d); }
}  // namespace sys

}  // namespace lu::platform
