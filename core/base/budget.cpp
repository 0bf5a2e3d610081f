/*
 * Counts bytes in flight under one mutex and one condition variable, both in Grant::State, which
 * budgets and their grants share through a shared_ptr. Takes raise the count; releasing or
 * destroying a grant lowers it and wakes the waiters, which then test their conditions again. A
 * blocking take draws next_ticket on arrival and moves now_serving on only when its bytes fit, so
 * the two are equal exactly when no ticket holder waits, which is what try_take checks.
 */
#include "core/base/budget.hpp"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "core/base/thread_safety.hpp"

namespace lu::budget {

struct Grant::State {
  explicit State(std::uint64_t cap) : capacity(std::max<std::uint64_t>(cap, 1)) {}
  const std::uint64_t capacity;
  Mutex lock;
  std::condition_variable wake;
  // Never above the capacity: every take waits until used + its amount fits.
  std::uint64_t used GUARDED_BY(lock) = 0;
  std::uint64_t peak GUARDED_BY(lock) = 0;
  // Blocking takers draw tickets and are served in their order.
  std::uint64_t next_ticket GUARDED_BY(lock) = 0;
  std::uint64_t now_serving GUARDED_BY(lock) = 0;

  void add(std::uint64_t amount) REQUIRES(lock) {
    used += amount;
    peak = std::max(peak, used);
  }
  bool fits(std::uint64_t amount) const REQUIRES(lock) { return used + amount <= capacity; }
  // The grant records the cut amount, so what comes back equals what was counted: 500 asked of a
  // capacity of 100 takes and returns 100.
  std::uint64_t cut(std::uint64_t wanted) const { return std::min(wanted, capacity); }
  void give_back(std::uint64_t amount) EXCLUDES(lock) {
    {
      MutexLock g(lock);
      used -= std::min(used, amount);
    }
    // Waiters differ in ticket and size, so waking just one could pick a thread that cannot go on
    // while another could.
    wake.notify_all();
  }
};

Grant::Grant(std::shared_ptr<State> state, std::uint64_t amount) : state_(std::move(state)), amount_(amount) {}

Grant::Grant(Grant&& other) noexcept
    : state_(std::move(other.state_)), amount_(std::exchange(other.amount_, 0)) {}

Grant& Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    // The old bytes must go back before state_ is overwritten, or they would stay counted for
    // good.
    release();
    state_ = std::move(other.state_);
    amount_ = std::exchange(other.amount_, 0);
  }
  return *this;
}

Grant::~Grant() { release(); }

void Grant::release() {
  if (state_ && amount_ > 0) state_->give_back(amount_);
  amount_ = 0;
  state_.reset();
}

Grant Grant::split(std::uint64_t bytes) {
  const std::uint64_t part = std::min(bytes, amount_);
  // The total held does not change, so the shared counters stay untouched: splitting 30 off 100
  // leaves grants of 70 and 30.
  amount_ -= part;
  return Grant(state_, part);
}

Budget::Budget(std::uint64_t capacity) : state_(std::make_shared<Grant::State>(capacity)) {}

std::optional<Grant> Budget::try_take(std::uint64_t bytes) const {
  const std::uint64_t amount = state_->cut(bytes);
  MutexLock g(state_->lock);
  if (state_->next_ticket != state_->now_serving || !state_->fits(amount)) return std::nullopt;
  state_->add(amount);
  return Grant(state_, amount);
}

Grant Budget::take(std::uint64_t bytes) const {
  const std::uint64_t amount = state_->cut(bytes);
  MutexLock g(state_->lock);
  const std::uint64_t ticket = state_->next_ticket++;
  while (state_->now_serving != ticket || !state_->fits(amount)) g.wait(state_->wake);
  state_->now_serving = ticket + 1;
  state_->add(amount);
  g.unlock();
  // The next ticket may fit as well, and try_take may go again once no one waits.
  state_->wake.notify_all();
  return Grant(state_, amount);
}

Grant Budget::take_unordered(std::uint64_t bytes) const {
  const std::uint64_t amount = state_->cut(bytes);
  MutexLock g(state_->lock);
  while (!state_->fits(amount)) g.wait(state_->wake);
  state_->add(amount);
  return Grant(state_, amount);
}

void Budget::release(std::uint64_t amount) const { state_->give_back(amount); }

std::uint64_t Budget::capacity() const { return state_->capacity; }

std::uint64_t Budget::used() const {
  MutexLock g(state_->lock);
  return state_->used;
}

std::uint64_t Budget::peak() const {
  MutexLock g(state_->lock);
  return state_->peak;
}

}  // namespace lu::budget
