/*
 * Counts bytes in use against a fixed capacity and blocks callers until their amount fits. take()
 * adds to the counter under the mutex and returns a share; releasing or destroying that share
 * subtracts the amount and wakes the waiters. Budget and shares hold the same State through a
 * shared_ptr, so it lives until the last of them lets go.
 */
#include "core/image/read_budget.hpp"

#include <algorithm>
#include <condition_variable>

#include "core/base/thread_safety.hpp"
#include "core/store/diag_panic.hpp"

namespace lu::read {

struct ReadShare::State {
  explicit State(std::uint64_t cap) : capacity(cap) {}
  const std::uint64_t capacity;
  Mutex mu;
  std::condition_variable cv;
  std::uint64_t in_use GUARDED_BY(mu) = 0;
  std::uint64_t peak GUARDED_BY(mu) = 0;
};

ReadShare::ReadShare(std::shared_ptr<State> state, std::uint64_t amount)
    : state_(std::move(state)), amount_(amount) {}

ReadShare::ReadShare(ReadShare&& other) noexcept
    : state_(std::move(other.state_)), amount_(other.amount_) {
  other.amount_ = 0;
}

ReadShare& ReadShare::operator=(ReadShare&& other) noexcept {
  // Without this test a self-assignment would release the share's own bytes.
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    amount_ = other.amount_;
    other.amount_ = 0;
  }
  return *this;
}

ReadShare::~ReadShare() { release(); }

void ReadShare::release() {
  if (!state_) return;
  {
    MutexLock lock(state_->mu);
    state_->in_use -= std::min(state_->in_use, amount_);
  }
  // All waiters wake, since each wants its own amount and a single one woken might still not fit.
  state_->cv.notify_all();
  state_.reset();
  amount_ = 0;
}

ReadBudget::ReadBudget(std::uint64_t capacity)
    : state_(std::make_shared<ReadShare::State>(capacity)) {}

ReadShare ReadBudget::take(std::uint64_t amount) const {
  // An amount above the capacity could never fit and would wait for ever.
  amount = std::min(amount, state_->capacity);
  MutexLock lock(state_->mu);
  // in_use never exceeds the capacity, so the subtraction cannot wrap.
  while (amount > state_->capacity - state_->in_use) lock.wait(state_->cv);
  state_->in_use += amount;
  LU_ASSERT(state_->in_use <= state_->capacity);
  state_->peak = std::max(state_->peak, state_->in_use);
  return ReadShare(state_, amount);
}

std::uint64_t ReadBudget::capacity() const { return state_->capacity; }

std::uint64_t ReadBudget::in_use() const {
  MutexLock lock(state_->mu);
  return state_->in_use;
}

std::uint64_t ReadBudget::peak() const {
  MutexLock lock(state_->mu);
  return state_->peak;
}

std::uint64_t read_share_for_size(std::uint64_t size) {
  constexpr std::uint64_t kKeepAll = 128ull << 20;
  // A size of exactly 128 MiB still takes itself; one byte more takes 32 MiB.
  if (size > kKeepAll) return 32ull << 20;
  return std::max<std::uint64_t>(size, 1);
}

}  // namespace lu::read
