/*
 * Runs queued work on the thread that calls QueueLoop::run and on TaskPool's own threads. Both
 * take one item under the lock and run it after unlocking, so work may itself queue more. They end
 * differently: the loop drops what is left, the pool drains it.
 */
#include "shell/runtime.hpp"

namespace lu::shell {

void run_guarded(const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (...) {
    // The application wraps its bodies; reaching here means a bug that must not end
    // the shared thread.
  }
}

void QueueLoop::post(std::function<void()> work) {
  {
    MutexLock lock(mu_);
    queue_.push_back(std::move(work));
  }
  cv_.notify_one();
}

int QueueLoop::run() {
  for (;;) {
    std::function<void()> work;
    {
      MutexLock lock(mu_);
      while (!quit_ && queue_.empty()) lock.wait(cv_);
      // Tested before the queue, so quit() takes effect after the current item even when others
      // wait.
      if (quit_) return code_;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded(work);
  }
}

void QueueLoop::quit(int code) {
  {
    MutexLock lock(mu_);
    // The first quit wins: quit(0) followed by quit(3) makes run() return 0.
    if (quit_) return;
    quit_ = true;
    code_ = code;
  }
  cv_.notify_all();
}

TaskPool::TaskPool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    MutexLock lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    MutexLock lock(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(mu_);
      while (!stop_ && queue_.empty()) lock.wait(cv_);
      // Once stop_ is set, a thread leaves only when the queue is empty.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded(task);
  }
}

}  // namespace lu::shell
