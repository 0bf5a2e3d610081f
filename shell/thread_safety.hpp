// The shell's own mutex for clang's thread-safety analysis, and the annotations for the
// members it guards: the shell may not include the engine, whose core/base/thread_safety.hpp
// is the same. Empty for other compilers.
#pragma once

#include <condition_variable>
#include <mutex>

// core/base/thread_safety.hpp defines the same macros: whichever header comes first
// defines them, so the two lists must stay the same.
#ifndef LU_THREAD_ANNOTATION
#if defined(__clang__)
#define LU_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LU_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) LU_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY LU_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) LU_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) LU_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) LU_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) LU_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) LU_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) LU_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) LU_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS LU_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

namespace lu::shell {

// A standard mutex the analysis can follow.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  // The standard mutex underneath, for MutexLock's waits on condition variables.
  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

// Holds a Mutex for its scope; waits on a condition variable keep the lock held again
// on return, so callers loop on their condition: while (!ready) lock.wait(cv);
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.native()) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  // Answers std::cv_status::timeout once the time point has passed.
  template <class TimePoint>
  std::cv_status wait_until(std::condition_variable& cv, TimePoint t) {
    return cv.wait_until(lock_, t);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace lu::shell
