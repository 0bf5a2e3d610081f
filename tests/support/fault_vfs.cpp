/*
 * Wraps SQLite's default VFS so that a chosen database file operation returns an error code.
 * f_open puts a FaultFile in front of the real file object, and the methods in kMethods reach the
 * real one through inner. Read, write, truncate and sync first ask the active FaultVfs through
 * check; the other methods are passed straight on. The wrapper is built once, on first use, and
 * each FaultVfs registers it as the default and later takes it out again.
 */
#include "support/fault_vfs.hpp"

#include <gtest/gtest.h>

namespace lu::test {

namespace {

std::atomic<FaultVfs*> active{nullptr};
// Set by make_vfs; f_open and the destructor rely on it.
sqlite3_vfs* real_vfs = nullptr;

struct FaultFile {
  // Must stay the first member: SQLite hands out a sqlite3_file pointer, which inner casts back to
  // the whole struct.
  sqlite3_file base;
  sqlite3_file* real;  // the wrapped file, stored right after this struct
};

sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

// Files keep kMethods after their FaultVfs is gone; their calls then pass through unharmed.
int check(DbOp op) {
  FaultVfs* v = active.load();
  return v ? v->hit(op) : SQLITE_OK;
}

// Nothing of the wrapper's own needs freeing, since the real file object lies in the same block of
// memory that SQLite provided.
int f_close(sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); }
int f_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  if (int rc = check(DbOp::read); rc != SQLITE_OK) return rc;
  return inner(f)->pMethods->xRead(inner(f), buf, n, off);
}
int f_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  // A failing write returns before the real file is touched, so none of its bytes arrive.
  if (int rc = check(DbOp::write); rc != SQLITE_OK) return rc;
  return inner(f)->pMethods->xWrite(inner(f), buf, n, off);
}
int f_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (int rc = check(DbOp::truncate); rc != SQLITE_OK) return rc;
  return inner(f)->pMethods->xTruncate(inner(f), size);
}
int f_sync(sqlite3_file* f, int flags) {
  if (int rc = check(DbOp::sync); rc != SQLITE_OK) return rc;
  return inner(f)->pMethods->xSync(inner(f), flags);
}
int f_size(sqlite3_file* f, sqlite3_int64* size) { return inner(f)->pMethods->xFileSize(inner(f), size); }
int f_lock(sqlite3_file* f, int l) { return inner(f)->pMethods->xLock(inner(f), l); }
int f_unlock(sqlite3_file* f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); }
int f_reserved(sqlite3_file* f, int* out) { return inner(f)->pMethods->xCheckReservedLock(inner(f), out); }
int f_control(sqlite3_file* f, int op, void* arg) { return inner(f)->pMethods->xFileControl(inner(f), op, arg); }
int f_sector(sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); }
int f_device(sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); }
int f_shm_map(sqlite3_file* f, int pg, int sz, int ext, void volatile** out) {
  return inner(f)->pMethods->xShmMap(inner(f), pg, sz, ext, out);
}
int f_shm_lock(sqlite3_file* f, int off, int n, int flags) { return inner(f)->pMethods->xShmLock(inner(f), off, n, flags); }
void f_shm_barrier(sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); }
int f_shm_unmap(sqlite3_file* f, int del) { return inner(f)->pMethods->xShmUnmap(inner(f), del); }
int f_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return inner(f)->pMethods->xFetch(inner(f), off, n, out);
}
int f_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return inner(f)->pMethods->xUnfetch(inner(f), off, p); }

// Filled by position, in the order of sqlite3_io_methods. Version 3 promises the shared-memory and
// fetch entries, so the wrapped file must offer them too.
const sqlite3_io_methods kMethods = {
    3,         f_close,   f_read,      f_write,      f_truncate,    f_sync,        f_size,
    f_lock,    f_unlock,  f_reserved,  f_control,    f_sector,      f_device,      f_shm_map,
    f_shm_lock, f_shm_barrier, f_shm_unmap, f_fetch, f_unfetch,
};

int f_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* ff = reinterpret_cast<FaultFile*>(file);
  ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
  ff->base.pMethods = nullptr;
  int rc = real_vfs->xOpen(real_vfs, name, ff->real, flags, out_flags);
  // SQLite calls xClose whenever pMethods is set, even after a failed open. Following the real
  // file's pMethods rather than rc gives it the close it expects.
  if (ff->real->pMethods) ff->base.pMethods = &kMethods;
  return rc;
}

sqlite3_vfs make_vfs() {
  real_vfs = sqlite3_vfs_find(nullptr);
  // The copy keeps the real entries for deleting, access checks, time and the rest; only opening
  // is replaced.
  sqlite3_vfs v = *real_vfs;
  v.zName = "lu-fault";
  // SQLite allocates this many bytes per file, so it must cover both objects. With 8-byte pointers
  // FaultFile takes 16 and the real file starts at offset 16.
  v.szOsFile = static_cast<int>(sizeof(FaultFile)) + real_vfs->szOsFile;
  v.xOpen = f_open;
  v.pNext = nullptr;
  return v;
}

sqlite3_vfs& fault_vfs() {
  static sqlite3_vfs v = make_vfs();
  return v;
}

}  // namespace

FaultVfs::FaultVfs() {
  // Must come before registration: the first call looks up the current default, which would
  // otherwise be the wrapper itself.
  sqlite3_vfs& v = fault_vfs();
  FaultVfs* expected = nullptr;
  if (!active.compare_exchange_strong(expected, this)) ADD_FAILURE() << "a FaultVfs is registered already";
  sqlite3_vfs_register(&v, 1);
}

FaultVfs::~FaultVfs() {
  sqlite3_vfs_unregister(&fault_vfs());
  // Registering a VFS that is already known just makes it the default again.
  sqlite3_vfs_register(real_vfs, 1);
  active.store(nullptr);
}

void FaultVfs::arm(DbOp op, int nth, int rc, bool and_after) {
  // Disarmed while the plain fields change and armed again last, so that hit does not act on a
  // half-set fault.
  armed_.store(false);
  for (auto& c : counts_) c.store(0);
  op_ = op;
  nth_ = nth;
  rc_ = rc;
  and_after_ = and_after;
  fired_.store(false);
  armed_.store(true);
}

void FaultVfs::disarm() { armed_.store(false); }

int FaultVfs::hit(DbOp op) {
  // Calls made while disarmed are not counted, unlike in FaultFs::hit.
  if (!armed_.load()) return SQLITE_OK;
  const int n = counts_[static_cast<int>(op)].fetch_add(1) + 1;
  // With nth 2, call 2 alone gets the code; and_after adds 3, 4 and so on.
  if (op != op_ || (n != nth_ && !(and_after_ && n > nth_))) return SQLITE_OK;
  fired_.store(true);
  return rc_;
}

}  // namespace lu::test
