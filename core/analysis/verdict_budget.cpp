/*
 * Shares one byte capacity among threads: what is taken is counted under a single lock, and the
 * grant handed out gives its amount back when released or destroyed. Budget and grants own the
 * state jointly, so a grant may outlive its budget. take serves waiters in ticket order, while
 * try_take refuses instead of waiting and take_unordered waits for room without a ticket.
 */
#include "core/analysis/verdict_budget.hpp"

#include <algorithm>
#include <utility>

namespace lu::verdict {

struct DecodeGrant::State {
  std::mutex lock;
  std::condition_variable wake;
  std::uint64_t capacity = 1;     // guarded by lock
  std::uint64_t used = 0;         // guarded by lock
  std::uint64_t peak = 0;         // guarded by lock
  std::uint64_t next_ticket = 0;  // guarded by lock
  std::uint64_t now_serving = 0;  // guarded by lock

  // Caller holds the lock.
  void add(std::uint64_t amount) {
    used += amount;
    peak = std::max(peak, used);
  }
  bool fits(std::uint64_t amount) const { return used + amount <= capacity; }
  // A request above the capacity would never fit, so it is cut: with capacity 100, a wish for 250
  // becomes 100 and fits once `used` is 0.
  std::uint64_t cut(std::uint64_t wanted) const { return std::min(wanted, capacity); }
  void give_back(std::uint64_t amount) {
    {
      std::lock_guard<std::mutex> g(lock);
      used -= std::min(used, amount);
    }
    // Wakes every waiter, since each waits for its own ticket or amount and a single wake could
    // reach one that cannot go yet.
    wake.notify_all();
  }
};

DecodeGrant::DecodeGrant(std::shared_ptr<State> state, std::uint64_t amount)
    : state_(std::move(state)), amount_(amount) {}

// The moved-from grant keeps amount 0, so its destructor does not give the same bytes back again.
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
  const std::uint64_t part = std::min(bytes, amount_);
  amount_ -= part;
  // `used` does not change, as the bytes only move between grants: 30 split from 100 leaves 70
  // here.
  return DecodeGrant(state_, part);
}

DecodeBudget::DecodeBudget(std::uint64_t capacity) : state_(std::make_shared<DecodeGrant::State>()) {
  state_->capacity = std::max<std::uint64_t>(capacity, 1);
}

std::optional<DecodeGrant> DecodeBudget::try_take(std::uint64_t bytes) const {
  std::lock_guard<std::mutex> g(state_->lock);
  const std::uint64_t amount = state_->cut(bytes);
  // Unequal counters mean a take is still waiting, and it goes first even if this amount would
  // fit.
  if (state_->next_ticket != state_->now_serving || !state_->fits(amount)) return std::nullopt;
  state_->add(amount);
  return DecodeGrant(state_, amount);
}

DecodeGrant DecodeBudget::take(std::uint64_t bytes) const {
  std::unique_lock<std::mutex> g(state_->lock);
  const std::uint64_t amount = state_->cut(bytes);
  const std::uint64_t ticket = state_->next_ticket++;
  state_->wake.wait(g, [&] { return state_->now_serving == ticket && state_->fits(amount); });
  state_->now_serving = ticket + 1;
  state_->add(amount);
  g.unlock();
  // The next ticket may fit as well, and try_take may go again once no one waits.
  state_->wake.notify_all();
  return DecodeGrant(state_, amount);
}

DecodeGrant DecodeBudget::take_unordered(std::uint64_t bytes) const {
  std::unique_lock<std::mutex> g(state_->lock);
  const std::uint64_t amount = state_->cut(bytes);
  // Ignores the tickets, so it can pass a take that is still waiting for room.
  state_->wake.wait(g, [&] { return state_->fits(amount); });
  state_->add(amount);
  return DecodeGrant(state_, amount);
}

void DecodeBudget::release(std::uint64_t amount) const { state_->give_back(amount); }

std::uint64_t DecodeBudget::capacity() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->capacity;
}

std::uint64_t DecodeBudget::used() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->used;
}

std::uint64_t DecodeBudget::peak() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->peak;
}

}  // namespace lu::verdict
