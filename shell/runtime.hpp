// The two places where command code runs: the main loop (synchronous commands, one at a
// time, in order) and a small pool of task threads (asynchronous commands).
// Assumes tasks do not throw (the application wraps every command body); a task that
// throws anyway is swallowed so the thread survives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "core/base/thread_safety.hpp"

namespace lu::shell {

// The loop of the main thread. Window mode runs GTK's loop, headless mode a plain queue.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Queues work for the main thread; safe from any thread.
  virtual void post(std::function<void()> work) = 0;
  // Runs until quit() and answers its code. Call on the main thread.
  virtual int run() = 0;
  // Ends run() with the code; safe from any thread.
  virtual void quit(int code) = 0;
};

// A plain queue loop for headless mode.
class QueueLoop : public MainLoop {
 public:
  void post(std::function<void()> work) EXCLUDES(mu_) override;
  int run() EXCLUDES(mu_) override;
  void quit(int code) EXCLUDES(mu_) override;

 private:
  Mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  bool quit_ GUARDED_BY(mu_) = false;
  int code_ GUARDED_BY(mu_) = 0;
};

// A fixed pool of task threads; the destructor finishes queued tasks and joins.
class TaskPool {
 public:
  explicit TaskPool(std::size_t threads);
  ~TaskPool();
  void spawn(std::function<void()> task) EXCLUDES(mu_);

 private:
  void work() EXCLUDES(mu_);
  Mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  bool stop_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
};

// Runs fn and swallows anything it throws.
void run_guarded(const std::function<void()>& fn) noexcept;

}  // namespace lu::shell
