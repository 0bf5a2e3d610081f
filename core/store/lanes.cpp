/*
 * Shares out item indices, grouped into lanes, among worker threads. Pool::start runs the body on
 * each worker, and a Taker fetches items for it through Pool::claim, which picks a lane and waits
 * until the lane's next item is released. The counts of items left, the release limit, the running
 * count and the first failure are changed under one lock. A halt, a worker's failure or the stop
 * callback ends the handing out, and items not yet claimed stay untaken.
 */
#include "core/store/lanes.hpp"

#include <algorithm>
#include <map>

#include "core/base/diag_panic.hpp"

namespace lu::lanes {

// The ordered map yields lanes by ascending key, with ascending indices in each: keys 7, 3, 7 give
// lane 3 with item 1, then lane 7 with items 0 and 2.
std::vector<Lane> by_key(std::size_t count, const std::function<std::uint64_t(std::size_t)>& key_of) {
  std::map<std::uint64_t, Lane> lanes;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t key = key_of(i);
    Lane& lane = lanes[key];
    lane.key = key;
    lane.items.push_back(i);
  }
  std::vector<Lane> out;
  out.reserve(lanes.size());
  for (auto& [key, lane] : lanes) out.push_back(std::move(lane));
  return out;
}

Lane one_lane(std::size_t count, std::uint32_t workers) {
  Lane lane;
  lane.items.resize(count);
  for (std::size_t i = 0; i < count; ++i) lane.items[i] = i;
  lane.workers = workers;
  return lane;
}

std::optional<std::size_t> lane_to_take(std::span<const std::size_t> left, std::size_t home, bool steal) {
  if (home < left.size() && left[home] > 0) return home;
  if (!steal || left.empty()) return std::nullopt;
  std::size_t from = 0;
  for (std::size_t l = 1; l < left.size(); ++l) {
    // Stealing picks the lane with the most items left, and a tie goes to the later lane: with 0,
    // 5, 5 left and home 0, lane 2 is chosen.
    if (left[l] >= left[from]) from = l;
  }
  if (left[from] == 0) return std::nullopt;
  return from;
}

Pool::Pool(std::vector<Lane> lanes, Options options)
    : lanes_(std::move(lanes)), options_(std::move(options)), released_(options_.released) {
  MutexLock held(lock_);
  left_.reserve(lanes_.size());
  for (const Lane& lane : lanes_) left_.push_back(lane.items.size());
}

// Workers use this pool through a captured pointer, so they must be joined before its members go
// away.
Pool::~Pool() { stop_and_join(); }

void Pool::release(std::size_t upto) {
  {
    MutexLock held(lock_);
    // The limit never moves back, so a late call with a smaller value takes nothing away. Items
    // with an index below it may be claimed.
    released_ = std::max(released_, upto);
  }
  released_or_halted_.notify_all();
}

void Pool::halt() {
  {
    // Under the lock, so a worker that just found nothing released cannot miss it.
    MutexLock held(lock_);
    halt_ = true;
  }
  released_or_halted_.notify_all();
}

// claim calls this with the lock held, so the stop callback can run under that lock.
bool Pool::halted() const { return halt_.load() || (options_.stop && options_.stop()); }

Status Pool::failure() {
  MutexLock held(lock_);
  if (failure_) return fail(*failure_);
  return {};
}

// The second argument of the body numbers workers across all lanes: lanes with 2 and 1 workers run
// it as (0, 0), (0, 1) and (1, 2).
void Pool::start(const std::function<void(std::size_t, std::size_t)>& body) {
  std::size_t index = 0;
  for (std::size_t home = 0; home < lanes_.size(); ++home) {
    for (std::uint32_t w = 0; w < lanes_[home].workers; ++w, ++index) {
      {
        MutexLock held(lock_);
        // Counted before the thread exists, because a quick worker may sign off before spawn_named
        // returns.
        ++running_;
      }
      auto thread = diag::spawn_named(options_.name, [this, body, home, index] {
        // The guard inside the spawn helper's own: this one sees the panic, so the run
        // can end with it as its error.
        sign_off(diag::run_guarded([&] { body(home, index); }));
      });
      if (!thread) {
        {
          // Takes back the count of the worker that never ran. Those already started are told to
          // halt and stay in threads_ for the later join.
          MutexLock held(lock_);
          --running_;
          if (!failure_) failure_ = Error::other("could not start a " + options_.name + " worker: " + thread.error().text);
        }
        halt();
        arrived_.notify_all();
        return;
      }
      threads_.push_back(std::move(*thread));
    }
  }
}

void Pool::stop_and_join() {
  halt();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

std::optional<std::size_t> Pool::claim(std::size_t home, bool steal, bool wait, std::size_t& from) {
  MutexLock held(lock_);
  for (;;) {
    if (halted()) return std::nullopt;
    std::optional<std::size_t> lane = lane_to_take(left_, home, steal);
    if (!lane) return std::nullopt;
    const std::vector<std::size_t>& items = lanes_[*lane].items;
    // Items leave a lane in order, so the count left gives the position: with 5 items and 3 left,
    // the next is at position 2.
    const std::size_t item = items[items.size() - left_[*lane]];
    if (item < released_) {
      --left_[*lane];
      from = *lane;
      return item;
    }
    if (!wait) return std::nullopt;
    // After waking, the halt test and the choice of lane are made afresh, since other workers may
    // have taken items meanwhile.
    held.wait(released_or_halted_);
  }
}

void Pool::sign_off(bool ok) {
  {
    MutexLock held(lock_);
    --running_;
    if (!ok && !failure_) failure_ = Error::other("a " + options_.name + " worker failed unexpectedly");
  }
  // halt takes the lock itself, so it is called only after the block above has let go of it.
  if (!ok) halt();
  arrived_.notify_all();
}

std::optional<std::size_t> Taker::take() {
  // Leaves the gate held for the previous item before entering again, so a worker never holds two
  // places.
  end_unit();
  if (pool_.options_.memory_gate) {
    wait_for_memory(pool_.gate_, [this] { return pool_.halted(); });
    in_gate_ = true;
  }
  std::optional<std::size_t> item = pool_.claim(home_, pool_.options_.steal, true, lane_);
  // Without an item there is no unit to end later, so the place in the gate is given back at once.
  if (!item) end_unit();
  return item;
}

// Adds to the current unit from the lane last taken from, which may be a stolen one. It neither
// waits, steals nor enters the gate again, and nothing is answered when the lane's next item is
// not yet released.
std::optional<std::size_t> Taker::take_more() { return pool_.claim(lane_, false, false, lane_); }

Mutex* Taker::turns() const { return pool_.lanes_[lane_].turns; }

void Taker::end_unit() {
  // Makes repeated calls harmless: the gate is left once per entry.
  if (!in_gate_) return;
  leave_memory_gate(pool_.gate_);
  in_gate_ = false;
}

}  // namespace lu::lanes
