// The run-wide budget for decoded pixels, shared by every verdict worker of one analysis
// run (640 MiB by default), and the grant an image holds while it lives. Assumes the
// budget outlives every grant taken from it (the run makes it before its workers start and
// drops it after they end). Its lock is held only while its counters change, never across
// a read or a decode, and never together with a read slot's lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lu::analysis {

class DecodeBudget {
 public:
  // A capacity of 0 is taken as 1.
  explicit DecodeBudget(std::uint64_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  std::uint64_t capacity() const { return capacity_; }
  // Gives `amount` back (never below 0) and wakes every waiter.
  void release(std::uint64_t amount);
  // The largest amount ever out at once, read under the lock.
  std::uint64_t peak() const;
  std::uint64_t used() const;

 private:
  const std::uint64_t capacity_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  // Guarded by lock_:
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
  // Tickets of blocking takes, served strictly in order.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

// An amount taken from a budget. Move-only; the amount returns to the budget when the
// grant is released or dropped, whichever comes first. An empty grant holds nothing.
class DecodeGrant {
 public:
  DecodeGrant() = default;
  // For the budget's takers: `amount` has already been added to the budget's use.
  DecodeGrant(DecodeBudget* budget, std::uint64_t amount) : budget_(budget), amount_(amount) {}
  DecodeGrant(DecodeGrant&& o) noexcept : budget_(o.budget_), amount_(o.amount_) { o.budget_ = nullptr; }
  DecodeGrant& operator=(DecodeGrant&& o) noexcept;
  DecodeGrant(const DecodeGrant&) = delete;
  DecodeGrant& operator=(const DecodeGrant&) = delete;
  ~DecodeGrant() { release(); }

  std::uint64_t amount() const { return budget_ ? amount_ : 0; }
  void release();

 private:
  DecodeBudget* budget_ = nullptr;
  std::uint64_t amount_ = 0;
};

}  // namespace lu::analysis
