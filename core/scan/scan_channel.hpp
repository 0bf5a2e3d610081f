// The channels between the scan's threads: many senders, one or more receivers, an
// optional capacity (a full channel makes senders wait), and closing by counting
// senders: the channel closes when the last sender is dropped, and a receiver then gets
// what is left and finally none. Never loses an item that was sent.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include "core/base/thread_safety.hpp"

namespace lu::scan {

template <class T>
class Channel {
 public:
  // capacity 0: unbounded.
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}

  // Puts an item, waiting while the channel is full.
  void send(T item) {
    MutexLock lock(mu_);
    while (capacity_ != 0 && items_.size() >= capacity_) lock.wait(not_full_);
    items_.push_back(std::move(item));
    not_empty_.notify_one();
  }

  // The next item, waiting while none is there and a sender is left; none once the
  // channel is closed and drained.
  std::optional<T> receive() {
    MutexLock lock(mu_);
    while (items_.empty() && senders_ != 0) lock.wait(not_empty_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

  void add_sender() {
    MutexLock lock(mu_);
    ++senders_;
  }
  void drop_sender() {
    MutexLock lock(mu_);
    if (senders_ > 0 && --senders_ == 0) not_empty_.notify_all();
  }

 private:
  Mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_ GUARDED_BY(mu_);
  std::size_t senders_ GUARDED_BY(mu_) = 0;
  std::size_t capacity_;
};

// One sender's share of a channel; dropping the last share closes the channel.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<Channel<T>> ch) : ch_(std::move(ch)) {
    if (ch_) ch_->add_sender();
  }
  Sender(const Sender& o) : Sender(o.ch_) {}
  Sender(Sender&& o) noexcept : ch_(std::move(o.ch_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(ch_, o.ch_);
    return *this;
  }
  ~Sender() { reset(); }

  void send(T item) const { ch_->send(std::move(item)); }
  void reset() {
    if (ch_) ch_->drop_sender();
    ch_.reset();
  }
  explicit operator bool() const { return ch_ != nullptr; }

 private:
  std::shared_ptr<Channel<T>> ch_;
};

}  // namespace lu::scan
