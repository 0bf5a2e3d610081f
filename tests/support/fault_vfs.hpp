// A SQLite VFS for tests that wraps the default one and fails the Nth read, write, sync or
// truncate of any database file (main database, WAL, journal), with the result code a
// real disk would give (SQLITE_FULL for a full disk, SQLITE_IOERR_* for a bad one).
// While a FaultVfs lives it is the default VFS, so connections opened then use it.
#pragma once

#include <sqlite3.h>

#include <array>
#include <atomic>

namespace lu::test {

enum class DbOp { read, write, sync, truncate, count_ };

class FaultVfs {
 public:
  FaultVfs();   // registers as the default, failing nothing
  ~FaultVfs();  // puts the previous default back
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  // From now on, the Nth call of `op` (counted from this arming) answers `rc`; with
  // `and_after`, every later one too.
  void arm(DbOp op, int nth, int rc, bool and_after = false);
  void disarm();
  bool fired() const { return fired_.load(); }

  // The result code for this call of `op`: SQLITE_OK to make the call.
  int hit(DbOp op);

 private:
  std::atomic<bool> armed_{false};
  std::atomic<bool> fired_{false};
  DbOp op_ = DbOp::write;
  int nth_ = 0;
  int rc_ = SQLITE_IOERR;
  bool and_after_ = false;
  std::array<std::atomic<int>, static_cast<int>(DbOp::count_)> counts_{};
};

}  // namespace lu::test
