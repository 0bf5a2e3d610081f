/*
 * Keeps one count of the bytes in use behind a mutex and makes callers wait on a condition
 * variable until their share fits under the capacity. A take cuts the wish to the capacity, adds
 * it to the count and wraps it in a grant, whose release or destructor subtracts it again and
 * wakes the waiters. Handles and grants share the state, which lives until the last of them is
 * gone.
 */
#include "core/analysis/analysis_decode_budget.hpp"

#include <algorithm>
#include <utility>

#include "core/base/thread_safety.hpp"

namespace lu::analysis {

struct DecodeGrant::State {
  Mutex lock;
  std::condition_variable wake;
  std::uint64_t capacity GUARDED_BY(lock) = 1;
  std::uint64_t used GUARDED_BY(lock) = 0;
  std::uint64_t peak GUARDED_BY(lock) = 0;
  std::uint64_t next_ticket GUARDED_BY(lock) = 0;
  std::uint64_t now_serving GUARDED_BY(lock) = 0;

  void add(std::uint64_t amount) REQUIRES(lock) {
    used += amount;
    peak = std::max(peak, used);
  }
  bool fits(std::uint64_t amount) const REQUIRES(lock) { return used + amount <= capacity; }
  std::uint64_t cut(std::uint64_t wanted) const REQUIRES(lock) { return std::min(wanted, capacity); }
  void give_back(std::uint64_t amount) EXCLUDES(lock) {
    {
      MutexLock g(lock);
      used -= std::min(used, amount);
    }
    // Waiters hold different tickets and amounts, so waking just one could pick a taker that
    // cannot proceed while one that could sleeps on.
    wake.notify_all();
  }
};

DecodeGrant::DecodeGrant(std::shared_ptr<State> state, std::uint64_t amount)
    : state_(std::move(state)), amount_(amount) {}

DecodeGrant::DecodeGrant(DecodeGrant&& other) noexcept
    : state_(std::move(other.state_)), amount_(std::exchange(other.amount_, 0)) {}

DecodeGrant& DecodeGrant::operator=(DecodeGrant&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    amount_ = std::exchange(other.amount_, 0);
  }
  return *this;
}

DecodeGrant::~DecodeGrant() { release(); }

void DecodeGrant::release() {
  if (state_ && amount_ > 0) state_->give_back(amount_);
  amount_ = 0;
  state_.reset();
}

DecodeGrant DecodeGrant::split(std::uint64_t bytes) {
  // The budget's count does not change: a grant of 100 split by 30 leaves 70 here and 30 in the
  // new one, and each later returns its own part.
  const std::uint64_t part = std::min(bytes, amount_);
  amount_ -= part;
  return DecodeGrant(state_, part);
}

DecodeBudget::DecodeBudget(std::uint64_t capacity) : state_(std::make_shared<DecodeGrant::State>()) {
  MutexLock g(state_->lock);
  // With a capacity of 0 every wish would be cut to 0 and pass at once, limiting nothing.
  state_->capacity = std::max<std::uint64_t>(capacity, 1);
}

std::optional<DecodeGrant> DecodeBudget::try_take(std::uint64_t bytes) const {
  MutexLock g(state_->lock);
  const std::uint64_t amount = state_->cut(bytes);
  if (state_->next_ticket != state_->now_serving || !state_->fits(amount)) return std::nullopt;
  state_->add(amount);
  return DecodeGrant(state_, amount);
}

DecodeGrant DecodeBudget::take(std::uint64_t bytes) const {
  MutexLock g(state_->lock);
  const std::uint64_t amount = state_->cut(bytes);
  const std::uint64_t ticket = state_->next_ticket++;
  while (state_->now_serving != ticket || !state_->fits(amount)) g.wait(state_->wake);
  // The turn moves on only now that this take fits, so later tickets wait behind it even when
  // their smaller amounts would have fitted.
  state_->now_serving = ticket + 1;
  state_->add(amount);
  g.unlock();
  // The next ticket may fit as well, and try_take may go again once no one waits.
  state_->wake.notify_all();
  return DecodeGrant(state_, amount);
}

DecodeGrant DecodeBudget::take_unordered(std::uint64_t bytes) const {
  MutexLock g(state_->lock);
  const std::uint64_t amount = state_->cut(bytes);
  while (!state_->fits(amount)) g.wait(state_->wake);
  // No wake-up is needed here: the count only grows, so no waiter can have become ready.
  state_->add(amount);
  return DecodeGrant(state_, amount);
}

void DecodeBudget::release(std::uint64_t amount) const { state_->give_back(amount); }

std::uint64_t DecodeBudget::capacity() const {
  MutexLock g(state_->lock);
  return state_->capacity;
}

std::uint64_t DecodeBudget::used() const {
  MutexLock g(state_->lock);
  return state_->used;
}

std::uint64_t DecodeBudget::peak() const {
  MutexLock g(state_->lock);
  return state_->peak;
}

}  // namespace lu::analysis
