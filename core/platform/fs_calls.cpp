/*
 * Keeps one atomic pointer to the table of file calls in use, which starts at the constant table
 * of the real ones. Each short form in sys loads it afresh, so a newly installed table is met from
 * the next call on.
 */
#include "core/platform/fs_calls.hpp"

#include <stdio.h>
#include <unistd.h>

#include <atomic>

namespace lu::platform {

namespace {

// The C library's openat takes its mode as a variadic argument, so its address does not fit the
// table's four-argument pointer.
int sys_openat(int dir, const char* p, int flags, mode_t mode) { return ::openat(dir, p, flags, mode); }
ssize_t sys_read(int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); }
ssize_t sys_pread(int fd, void* buf, std::size_t n, off_t off) { return ::pread(fd, buf, n, off); }
ssize_t sys_write(int fd, const void* buf, std::size_t n) { return ::write(fd, buf, n); }
int sys_renameat2(int fd1, const char* a, int fd2, const char* b, unsigned flags) {
  return ::renameat2(fd1, a, fd2, b, flags);
}

constexpr FsCalls kSystem{
    .openat = sys_openat,
    .close = ::close,
    .read = sys_read,
    .pread = sys_pread,
    .write = sys_write,
    .fsync = ::fsync,
    .sync_file_range = ::sync_file_range,
    .renameat2 = sys_renameat2,
    .linkat = ::linkat,
    .unlinkat = ::unlinkat,
    .mkdirat = ::mkdirat,
    .fstatat = ::fstatat,
    .fstat = ::fstat,
    .faccessat = ::faccessat,
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
};

std::atomic<const FsCalls*> current{&kSystem};

}  // namespace

const FsCalls& system_fs_calls() { return kSystem; }

const FsCalls& fs_calls() { return *current.load(std::memory_order_acquire); }

// Nullptr is stored as kSystem, so fs_calls can dereference without a check. The release half lets
// other threads see a table filled in before this call.
const FsCalls* install_fs_calls(const FsCalls* calls) {
  return current.exchange(calls ? calls : &kSystem, std::memory_order_acq_rel);
}

}  // namespace lu::platform
