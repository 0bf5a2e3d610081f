// An unbounded queue from several worker threads to one receiving thread: send never
// waits; receive waits for the next message. The build's copy and recovery engines hand
// their results to the build thread through it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

namespace lu {

template <class T>
class Mailbox {
 public:
  void send(T m) {
    {
      std::lock_guard held(lock_);
      queue_.push_back(std::move(m));
    }
    ready_.notify_one();
  }
  T receive() {
    std::unique_lock held(lock_);
    ready_.wait(held, [this] { return !queue_.empty(); });
    T m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<T> queue_;
};

}  // namespace lu
