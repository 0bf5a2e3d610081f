// A few reading threads for one device group whose disk answers several reads at once
// (a solid-state disk): one reading thread per disk caps a source of copies at one
// core's copy from the page cache while the hashing pool waits. Jobs come through one
// bounded queue, so the group's worker still decides every entry in order and waits when
// the readers are busy; the read budget it takes before submitting bounds the memory.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/scan/scan_channel.hpp"
#include "core/base/diag_panic.hpp"

namespace lu::scan {

template <class Job>
class ReaderPool {
 public:
  // Starts `threads` readers running `body` on each job; a reader the system refuses to
  // start is one fewer (with none, submit runs the job on the caller's thread).
  ReaderPool(unsigned threads, std::function<void(Job&&)> body)
      : queue_(std::make_shared<Channel<Job>>(threads)), sender_(queue_), body_(std::move(body)) {
    for (unsigned i = 0; i < threads; ++i) {
      auto t = diag::spawn_worker([this] {
        while (auto job = queue_->receive()) {
          if (!diag::run_guarded([&] { body_(std::move(*job)); })) failed_ = true;
        }
      });
      if (t) threads_.push_back(std::move(*t));
    }
  }
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;
  ~ReaderPool() { finish(); }

  // Hands a job to a reader, waiting while every reader is busy and the queue is full.
  void submit(Job job) {
    if (threads_.empty()) return body_(std::move(job));
    sender_.send(std::move(job));
  }

  // Closes the queue and waits for every job; false when one ended abnormally.
  bool finish() {
    sender_.reset();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    return !failed_;
  }

 private:
  std::shared_ptr<Channel<Job>> queue_;
  Sender<Job> sender_;
  std::function<void(Job&&)> body_;
  std::vector<std::thread> threads_;
  std::atomic<bool> failed_ = false;
};

}  // namespace lu::scan
