/*
 * Puts a table of file-system calls in place of the system's and makes chosen ones fail. An f_
 * function asks check, which asks the active FaultFs; its hit counts the call and answers with an
 * errno, a short transfer or leave to go on to system_fs_calls. The active pointer and the
 * installed table belong together, so constructor and destructor change them in opposite orders.
 * for_each_failure builds on this by moving the fault one call further in each round.
 */
#include "support/fault_fs.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/platform/fs_calls.hpp"

namespace lu::test {

namespace {

using platform::system_fs_calls;

std::atomic<FaultFs*> active{nullptr};

// The errno to answer for this call of `op`, 0 to make it, -1 for a short read.
int check(FsOp op) {
  // With no active FaultFs the call goes through uncounted.
  FaultFs* f = active.load();
  return f ? f->hit(op) : 0;
}

// Only a positive answer is an error here; the -1 of a short read has no meaning for an open,
// which then goes through.
int f_openat(int dir, const char* p, int flags, mode_t mode) {
  if (int e = check(FsOp::open); e > 0) return errno = e, -1;
  return system_fs_calls().openat(dir, p, flags, mode);
}
int f_close(int fd) {
  // The fault is asked for first but reported last: the real close may set errno itself, so the
  // injected value is stored after it.
  int e = check(FsOp::close);
  int r = system_fs_calls().close(fd);  // the descriptor is released even when close fails
  if (e > 0) return errno = e, -1;
  return r;
}
ssize_t f_read(int fd, void* buf, std::size_t n) {
  int e = check(FsOp::read);
  if (e > 0) return errno = e, -1;
  // A request for 1 byte is not halved, because a read of 0 bytes would mean end of file; 7
  // becomes 3.
  if (e < 0 && n > 1) n /= 2;
  return system_fs_calls().read(fd, buf, n);
}
// Shares its counter with f_read, so the Nth read may be of either kind.
ssize_t f_pread(int fd, void* buf, std::size_t n, off_t off) {
  int e = check(FsOp::read);
  if (e > 0) return errno = e, -1;
  if (e < 0 && n > 1) n /= 2;
  return system_fs_calls().pread(fd, buf, n, off);
}
ssize_t f_write(int fd, const void* buf, std::size_t n) {
  int e = check(FsOp::write);
  if (e > 0) return errno = e, -1;
  if (e < 0 && n > 1) n /= 2;
  return system_fs_calls().write(fd, buf, n);
}
int f_fsync(int fd) {
  if (int e = check(FsOp::sync); e > 0) return errno = e, -1;
  return system_fs_calls().fsync(fd);
}
// Starting write-back reports the same disk errors a sync does, so it fails as one.
int f_sync_file_range(int fd, off_t off, off_t n, unsigned flags) {
  if (int e = check(FsOp::sync); e > 0) return errno = e, -1;
  return system_fs_calls().sync_file_range(fd, off, n, flags);
}
// The error comes before the real call, so both names are as they were when the caller sees it.
int f_renameat2(int a, const char* x, int b, const char* y, unsigned flags) {
  if (int e = check(FsOp::rename); e > 0) return errno = e, -1;
  return system_fs_calls().renameat2(a, x, b, y, flags);
}
int f_linkat(int a, const char* x, int b, const char* y, int flags) {
  if (int e = check(FsOp::link); e > 0) return errno = e, -1;
  return system_fs_calls().linkat(a, x, b, y, flags);
}
int f_unlinkat(int dir, const char* p, int flags) {
  if (int e = check(FsOp::unlink); e > 0) return errno = e, -1;
  return system_fs_calls().unlinkat(dir, p, flags);
}
int f_mkdirat(int dir, const char* p, mode_t mode) {
  if (int e = check(FsOp::mkdir); e > 0) return errno = e, -1;
  return system_fs_calls().mkdirat(dir, p, mode);
}
int f_fstatat(int dir, const char* p, struct stat* st, int flags) {
  if (int e = check(FsOp::stat); e > 0) return errno = e, -1;
  return system_fs_calls().fstatat(dir, p, st, flags);
}
int f_fstat(int fd, struct stat* st) {
  if (int e = check(FsOp::stat); e > 0) return errno = e, -1;
  return system_fs_calls().fstat(fd, st);
}
int f_faccessat(int dir, const char* p, int mode, int flags) {
  if (int e = check(FsOp::stat); e > 0) return errno = e, -1;
  return system_fs_calls().faccessat(dir, p, mode, flags);
}
// A null answer also means the end of the directory; the caller can tell the two apart only by
// clearing errno beforehand.
struct dirent* f_readdir(DIR* d) {
  if (int e = check(FsOp::list); e > 0) return errno = e, nullptr;
  return system_fs_calls().readdir(d);
}

// The initializers must keep the order in which FsCalls declares its members. Opening and closing
// a directory stream are passed on directly and not counted.
const platform::FsCalls kFaulty{
    .openat = f_openat,
    .close = f_close,
    .read = f_read,
    .pread = f_pread,
    .write = f_write,
    .fsync = f_fsync,
    .sync_file_range = f_sync_file_range,
    .renameat2 = f_renameat2,
    .linkat = f_linkat,
    .unlinkat = f_unlinkat,
    .mkdirat = f_mkdirat,
    .fstatat = f_fstatat,
    .fstat = f_fstat,
    .faccessat = f_faccessat,
    .fdopendir = ::fdopendir,
    .readdir = f_readdir,
    .closedir = ::closedir,
};

}  // namespace

// The names are indexed by the enum value, so they must stay in the order of FsOp; count_ has no
// name.
std::string op_name(FsOp op) {
  static const char* const kNames[] = {"open", "close", "read",  "write", "sync", "rename",
                                       "link", "unlink", "mkdir", "stat", "list"};
  return kNames[static_cast<int>(op)];
}

FaultFs::FaultFs() : FaultFs(FsFault{.nth = 0}) {}

FaultFs::FaultFs(FsFault fault, FsFault standing) : fault_(fault), standing_(standing) {
  armed_.store(fault.nth > 0 || standing.nth > 0);
  FaultFs* expected = nullptr;
  // The exchange succeeds only while no other FaultFs is active. It comes before the table is
  // installed, so the first call through the table already finds its counter.
  if (!active.compare_exchange_strong(expected, this)) ADD_FAILURE() << "a FaultFs is installed already";
  platform::install_fs_calls(&kFaulty);
}

FaultFs::~FaultFs() {
  // The table goes first, so that new calls stop coming here before the pointer is cleared.
  platform::install_fs_calls(nullptr);
  active.store(nullptr);
}

namespace {

// With nth 3, call 3 alone matches; and_after or fill extends that to 4, 5 and so on. An nth of 0
// matches nothing.
bool meets(const FsFault& f, FsOp op, int n) {
  return f.nth > 0 && op == f.op && (n == f.nth || ((f.and_after || f.fill) && n > f.nth));
}

// The answer of a call that meets the fault: a short transfer (-1) or the errno.
int answer(const FsFault& f, int n) {
  // With fill and nth 2, call 2 moves half its bytes and call 3 onward gets the errno.
  if (f.fill) return n == f.nth ? -1 : f.err;
  return f.short_read ? -1 : f.err;
}

}  // namespace

int FaultFs::hit(FsOp op) {
  // Counted before the armed test, so calls() goes on after disarm. The atomic add gives
  // concurrent calls different numbers.
  const int n = counts_[static_cast<int>(op)].fetch_add(1) + 1;
  if (!armed_.load()) return 0;
  // The standing fault wins when both match and does not set fired_, or for_each_failure would
  // take it for the fault it is stepping through.
  if (meets(standing_, op, n)) return answer(standing_, n);
  if (!meets(fault_, op, n)) return 0;
  fired_.store(true);
  return answer(fault_, n);
}

int for_each_failure(FsFault fault, const FailureLoop& loop, FsFault standing, int limit) {
  for (int k = 1; k <= limit; ++k) {
    fault.nth = k;
    loop.setup();
    bool fired = false;
    {
      // The inner block ends the FaultFs before check runs, so fired has to be copied out first.
      FaultFs faulty(fault, standing);
      loop.run();
      fired = faulty.fired();
    }
    loop.check(k, fired);
    // A run with 3 writes meets the fault at k = 1, 2 and 3, misses it at 4 and gives 3. The round
    // without a failure has been checked too.
    if (!fired) return k - 1;
  }
  ADD_FAILURE() << "still failing after " << limit << " runs (" << op_name(fault.op) << ")";
  return limit;
}

}  // namespace lu::test
