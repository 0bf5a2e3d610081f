// Clang's thread-safety analysis: a mutex type it understands and the annotations for
// members it guards. Empty for other compilers; `make test` checks them with warnings as
// errors (scripts/check-thread-safety). Standard library only: the one engine header the
// window shell may include, so the whole program has one annotated mutex.
#pragma once

#include <condition_variable>
#include <mutex>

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

namespace lu {

// A standard mutex the analysis can follow.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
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

  // Lets go of the mutex for work that needs no lock, and takes it again.
  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }

  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  template <class Duration>
  void wait_for(std::condition_variable& cv, Duration d) {
    cv.wait_for(lock_, d);
  }
  // Answers std::cv_status::timeout once the time point has passed.
  template <class TimePoint>
  std::cv_status wait_until(std::condition_variable& cv, TimePoint t) {
    return cv.wait_until(lock_, t);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace lu
