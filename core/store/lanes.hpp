// Lanes: the one way the engine runs file work on threads of its own (the build's copies
// and read-back, the recovery folder, the verify run, the backup, the look-alike
// verdicts). The items of a run are split into lanes, one per device they lie on, each
// lane with workers of its own: a slow disk never holds up a fast one, and a rotating
// disk gets the single reader that keeps it from seeking between files. The results come
// back to the calling thread, which alone touches the database: as they arrive (next), or
// strictly in item order (in_order), so that a stop or a failure leaves a clean prefix
// of recorded work behind.
//
// Between two units of work a worker honours the stop flag, passes the memory gate
// (lanes_gate.hpp) when the run asks for it, and waits for the items the caller has not
// released yet: release() is how a caller bounds the work in flight ahead of it (the
// backup's files ahead of its record, the read-back's one batch read while the last is
// recorded). The stop flag is polled, not waited on: a caller that holds items back
// releases them or halts the run when it stops.
//
// Every worker is a named thread made by diag::spawn_named: a panic in one is logged like
// any other, ends only that worker, halts the run and comes back as the run's error, not
// as the end of the process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/thread_safety.hpp"
#include "core/store/lanes_gate.hpp"

namespace lu::lanes {

// The work of one device.
struct Lane {
  std::uint64_t key = 0;           // the device (volume key) its items lie on
  std::vector<std::size_t> items;  // the caller's item numbers, in the order they are taken
  std::uint32_t workers = 1;
  // Held by the lane's work around what its workers must do one at a time (the reads of a
  // rotating disk); none: they work side by side. Handed to the work by Worker::turns.
  Mutex* turns = nullptr;
};

// The items 0..count-1 grouped by key_of: a lane per key in ascending key order, each
// lane's items in ascending order, one worker each.
std::vector<Lane> by_key(std::size_t count, const std::function<std::uint64_t(std::size_t)>& key_of);

// The items 0..count-1 in one lane with `workers` workers: work that reads one device.
Lane one_lane(std::size_t count, std::uint32_t workers);

// The lane a worker at home in lane `home` takes from, given the items `left` in each:
// its own while it has any; else, when stealing, the lane with the most left (the highest
// index among equals); none when there is nothing it may take.
std::optional<std::size_t> lane_to_take(std::span<const std::size_t> left, std::size_t home, bool steal);

inline constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

struct Options {
  std::string name;            // the workers' thread name, as panics and the system show it
  std::function<bool()> stop;  // answering true: no worker starts another unit
  bool memory_gate = false;    // every unit passes the memory gate first
  bool steal = false;          // a worker whose lane is empty takes from the longest lane
  std::size_t released = kAll;  // only items numbered below this are taken (see release)
};

// The part of a run that does not depend on the type of its results: the workers, what
// they take and how they end.
class Pool {
 public:
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Lets the workers take the items numbered below `upto` (never lowers the bound).
  void release(std::size_t upto) EXCLUDES(lock_);
  // Stops every worker before its next unit (the caller's own failure, a pause it decided
  // on); units under way end and deliver.
  void halt() EXCLUDES(lock_);
  // The stop flag is raised or the run was halted.
  bool halted() const;
  // Once every worker has ended: the first worker that could not be started or panicked.
  Status failure() EXCLUDES(lock_);

 protected:
  Pool(std::vector<Lane> lanes, Options options);
  ~Pool();
  // Starts every lane's workers, each running `body(home lane, worker index)` under the
  // panic guard; a worker the system refuses ends the start and halts the run.
  void start(const std::function<void(std::size_t, std::size_t)>& body) EXCLUDES(lock_);
  // Halts the run and waits for every worker.
  void stop_and_join() EXCLUDES(lock_);

  Mutex lock_;
  std::condition_variable arrived_;  // a result was delivered or a worker ended
  std::size_t running_ GUARDED_BY(lock_) = 0;

 private:
  friend class Taker;
  // The next item a worker of `home` may take (from lane `home`, or stolen), its lane in
  // `from`; waits for unreleased items when `wait`.
  std::optional<std::size_t> claim(std::size_t home, bool steal, bool wait, std::size_t& from) EXCLUDES(lock_);
  void sign_off(bool ok) EXCLUDES(lock_);

  const std::vector<Lane> lanes_;
  const Options options_;
  MemoryGate gate_;
  std::condition_variable released_or_halted_;
  std::vector<std::size_t> left_ GUARDED_BY(lock_);
  std::size_t released_ GUARDED_BY(lock_);
  std::optional<Error> failure_ GUARDED_BY(lock_);
  std::atomic<bool> halt_{false};
  std::vector<std::thread> threads_;
};

// A worker's side of the run: what it takes. Lives on the worker's thread.
class Taker {
 public:
  Taker(const Taker&) = delete;
  Taker& operator=(const Taker&) = delete;

  // Starts the next unit of work and answers its first item, from the worker's own lane
  // (or, stealing, the longest): none once the run is stopped or halted or nothing is
  // left to take. Ends the unit before it (leaves the memory gate), waits at the gate and
  // for an item not yet released.
  std::optional<std::size_t> take();
  // One more item for the unit under way (a batch), from the same lane: none when the run
  // is stopped or halted, or the lane has no released item left. Never waits.
  std::optional<std::size_t> take_more();
  // The lane's turn lock (Lane::turns) of the unit under way.
  Mutex* turns() const;
  // 0 .. number of workers - 1, the same for the worker's whole life.
  std::size_t index() const { return index_; }

 protected:
  Taker(Pool& pool, std::size_t home, std::size_t index) : pool_(pool), home_(home), index_(index), lane_(home) {}
  ~Taker() { end_unit(); }

 private:
  void end_unit();
  Pool& pool_;
  const std::size_t home_;
  const std::size_t index_;
  std::size_t lane_;  // of the unit under way
  bool in_gate_ = false;
};

template <class R>
class Run;

// What the body of a run's worker is given.
template <class R>
class Worker : public Taker {
 public:
  // Hands the result of one item to the calling thread.
  void deliver(std::size_t item, R result) { run_.deliver(item, std::move(result)); }

 private:
  friend class Run<R>;
  Worker(Run<R>& run, std::size_t home, std::size_t index) : Taker(run, home, index), run_(run) {}
  Run<R>& run_;
};

template <class R>
struct Delivery {
  std::size_t item = 0;
  R result;
};

// One run of the lanes: starts its workers at once, each running `body` until it takes
// no more; the calling thread takes the results with next or in_order.
template <class R>
class Run : public Pool {
 public:
  using Body = std::function<void(Worker<R>&)>;
  Run(std::vector<Lane> lanes, Options options, Body body) : Pool(std::move(lanes), std::move(options)), body_(std::move(body)) {
    start([this](std::size_t home, std::size_t index) {
      Worker<R> worker(*this, home, index);
      body_(worker);
    });
  }
  // Halts the workers and waits for them, so nothing outlives what they were given.
  ~Run() { stop_and_join(); }

  // The next result in arrival order; none once every worker has ended and every result
  // was taken.
  std::optional<Delivery<R>> next() EXCLUDES(lock_) {
    MutexLock held(lock_);
    while (results_.empty() && running_ > 0) held.wait(arrived_);
    if (results_.empty()) return std::nullopt;
    Delivery<R> d = std::move(results_.front());
    results_.pop_front();
    return d;
  }

 private:
  friend class Worker<R>;
  void deliver(std::size_t item, R result) EXCLUDES(lock_) {
    {
      MutexLock held(lock_);
      results_.push_back({item, std::move(result)});
    }
    arrived_.notify_one();
  }

  const Body body_;
  std::deque<Delivery<R>> results_ GUARDED_BY(lock_);
};

// Runs `run` to its end on the calling thread with the items numbered 0, 1, 2, ...:
// `arrived` sees every result as it comes, `consume` takes them strictly in item order.
// Once every worker has ended, what came after an item that never did (its worker was
// stopped first) is still consumed, in order. A consume error halts the run and ends the
// consuming; later results are still seen by `arrived`. Answers how many results arrived,
// else the consume error, else the run's failure.
template <class R>
Result<std::size_t> in_order(Run<R>& run, const std::function<Status(std::size_t, R&&)>& consume,
                             const std::function<void(std::size_t, const R&)>& arrived = {}) {
  std::map<std::size_t, R> waiting;  // the reorder buffer
  std::size_t next = 0, count = 0;
  std::optional<Error> error;
  auto consume_ready = [&] {
    while (!error && !waiting.empty() && waiting.begin()->first == next) {
      auto node = waiting.extract(waiting.begin());
      ++next;
      if (auto s = consume(node.key(), std::move(node.mapped())); !s) {
        error = std::move(s.error());
        run.halt();
      }
    }
  };
  while (auto d = run.next()) {
    ++count;
    if (arrived) arrived(d->item, d->result);
    if (error) continue;
    waiting.emplace(d->item, std::move(d->result));
    consume_ready();
  }
  while (!error && !waiting.empty()) {
    next = waiting.begin()->first;
    consume_ready();
  }
  if (error) return fail(std::move(*error));
  if (auto s = run.failure(); !s) return fail(std::move(s.error()));
  return count;
}

}  // namespace lu::lanes
