// A file-system door for tests that fails one chosen call: the Nth call of a kind (a write
// answering ENOSPC, a sync answering EIO, a rename answering EXDEV), or every call of the
// kind from the Nth on, or a read that answers only half of what it was asked, or a disk
// that fills up in the middle of a write. Installed
// for the whole process while a FaultFs lives; calls from every thread count.
#pragma once

#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>

namespace lu::test {

// `sync` counts fsync and the start of write-back (sync_file_range) alike; `stat` every look
// at a file (fstatat, fstat, and the access check faccessat).
enum class FsOp { open, close, read, write, sync, rename, link, unlink, mkdir, stat, list, count_ };

std::string op_name(FsOp op);

struct FsFault {
  FsOp op = FsOp::write;
  int nth = 0;               // the Nth call of `op` (from 1) fails; 0: none
  int err = EIO;             // the errno it answers
  bool and_after = false;    // every later call of `op` fails too
  bool short_read = false;   // a read answers half of what it asked for, without an error
  // A disk filling up: the Nth call (a read or write) moves half of its bytes, and every
  // later call of the kind fails with `err`.
  bool fill = false;
};

class FaultFs {
 public:
  FaultFs();                         // counts calls, fails none
  // `fault` is the one watched by fired(); `standing` (if its nth is set) fails alongside,
  // for example every renameat2 answering EINVAL so that the link fallback is taken.
  explicit FaultFs(FsFault fault, FsFault standing = {.nth = 0});
  ~FaultFs();
  FaultFs(const FaultFs&) = delete;
  FaultFs& operator=(const FaultFs&) = delete;

  // Whether the fault was met at least once.
  bool fired() const { return fired_.load(); }
  int calls(FsOp op) const { return counts_[static_cast<int>(op)].load(); }
  // Stops failing (the calls go on being counted).
  void disarm() { armed_.store(false); }

  // Consulted by the door's entries: the errno to answer, 0 to make the call, -1 for a short read.
  int hit(FsOp op);

 private:
  FsFault fault_, standing_;
  std::atomic<bool> armed_{false};
  std::atomic<bool> fired_{false};
  std::array<std::atomic<int>, static_cast<int>(FsOp::count_)> counts_{};
};

// One operation tried under failures: `setup` makes a fresh start (with the system's door),
// `run` does the work with the fault installed, `check` looks at what is left (the system's
// door again), given K and whether the run met the fault.
struct FailureLoop {
  std::function<void()> setup = [] {};
  std::function<void()> run;
  std::function<void(int k, bool fired)> check;
};

// Runs the loop with the Kth call of the fault's kind failing, K = 1, 2, ..., until a run
// no longer meets the fault, and answers how many runs met it. Fails the test after
// `limit` runs.
int for_each_failure(FsFault fault, const FailureLoop& loop, FsFault standing = {.nth = 0}, int limit = 2000);

}  // namespace lu::test
