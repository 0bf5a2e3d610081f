/*
 * Exercises worker threads that take item numbers from lanes and hand results back to the test
 * thread. by_key or one_lane builds the lanes, a Run gives its workers a body that loops over take
 * and deliver, and the test drains it with next, in arrival order, or with in_order, in item
 * order. Where a schedule matters, a body blocks on a latch that the draining side releases, so a
 * wrong schedule tends to show as a hang. What the bodies capture is declared before the Run and
 * so outlives it.
 */
#include "core/store/lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <numeric>
#include <set>
#include <thread>
#include <utility>

#include "core/base/diag_panic.hpp"
#include "core/store/diagnostics_log.hpp"
#include "support/tempdir.hpp"

namespace lu::lanes {
namespace {

// The items 0 to n - 1, which is what a complete in-order run must have consumed.
std::vector<std::size_t> upto(std::size_t n) {
  std::vector<std::size_t> out(n);
  std::iota(out.begin(), out.end(), 0);
  return out;
}

// Consumes into `into`, in the order in_order hands the results on.
std::function<Status(std::size_t, std::size_t&&)> collect(std::vector<std::size_t>& into) {
  // Holds `into` by reference, so the vector must outlive the callback; the result itself is
  // ignored.
  return [&into](std::size_t i, std::size_t&&) -> Status {
    into.push_back(i);
    return {};
  };
}

TEST(Lanes, ALanePerKeyInKeyOrder) {
  struct Case {
    std::string what;
    std::vector<std::uint64_t> keys;  // of items 0, 1, ...
    std::vector<std::pair<std::uint64_t, std::vector<std::size_t>>> lanes;
  };
  // Lanes are sorted by key and items keep their order within a lane: keys 9, 3, 9, 3, 3 put items
  // 1, 3, 4 in lane 3 and items 0, 2 in lane 9, which comes second.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one device", {7, 7, 7}, {{7, {0, 1, 2}}}},
      {"two devices, interleaved", {9, 3, 9, 3, 3}, {{3, {1, 3, 4}}, {9, {0, 2}}}},
  };
  for (const Case& c : cases) {
    std::vector<Lane> got = by_key(c.keys.size(), [&](std::size_t i) { return c.keys[i]; });
    // The loop below indexes c.lanes by got's size, so a mismatch has to end the test here.
    ASSERT_EQ(got.size(), c.lanes.size()) << c.what;
    for (std::size_t l = 0; l < got.size(); ++l) {
      EXPECT_EQ(got[l].key, c.lanes[l].first) << c.what;
      EXPECT_EQ(got[l].items, c.lanes[l].second) << c.what;
      EXPECT_EQ(got[l].workers, 1u) << c.what;
    }
  }
}

TEST(Lanes, AWorkerTakesFromItsOwnLaneThenTheLongest) {
  std::vector<std::size_t> left = {1, 2, 0, 2};  // items left in each lane
  struct Step {
    std::size_t home;
    std::optional<std::size_t> lane;
  };
  // The counts go {1,2,0,2}, {0,2,0,2}, {0,2,0,1}, {0,1,0,1}, {0,0,0,1} and then all zero.
  const Step steps[] = {
      {0, 0},             // its own lane first
      {0, 3},             // then the longest, the higher index on a tie
      {2, 1}, {1, 1}, {1, 3},
      {3, std::nullopt},  // nothing left anywhere
  };
  for (const Step& s : steps) {
    std::optional<std::size_t> got = lane_to_take(left, s.home, true);
    EXPECT_EQ(got, s.lane) << "home " << s.home;
    // lane_to_take only chooses; the caller does the counting down.
    if (got) --left[*got];
  }
  EXPECT_EQ(lane_to_take(std::vector<std::size_t>{0, 5}, 0, false), std::nullopt) << "without stealing";
}

TEST(Lanes, AHeldUpDeviceDoesNotHoldUpTheOthers) {
  // Items 0-4 on device 1, read by one worker (a rotating disk), 5-14 on device 2. The
  // first item of device 1 is held until every item of device 2 has arrived.
  std::vector<Lane> devices = by_key(15, [](std::size_t i) { return i < 5 ? 1 : 2; });
  // Lanes are in key order, so index 1 is device 2; device 1 keeps the single worker by_key gives
  // it.
  devices[1].workers = 3;
  std::latch held(1);
  lanes::Run<std::size_t> run(std::move(devices), {.name = "lanes-test"}, [&](Worker<std::size_t>& w) {
    while (std::optional<std::size_t> i = w.take()) {
      if (*i == 0) held.wait();
      w.deliver(*i, *i);
    }
  });
  std::vector<std::size_t> arrived;
  while (auto d = run.next()) {
    arrived.push_back(d->item);
    // Ten is the number of items on device 2. If they had to wait for device 1, the latch would
    // never open and the test would hang.
    if (arrived.size() == 10) held.count_down();
  }
  // A successful status is truthy, so this asserts that the run ended without an error.
  ASSERT_TRUE(run.failure());
  ASSERT_EQ(arrived.size(), 15u);
  // Three workers race on device 2, so only the set of its items is certain and they are sorted
  // before comparing.
  std::vector<std::size_t> second(arrived.begin(), arrived.begin() + 10);
  std::ranges::sort(second);
  EXPECT_EQ(second, (std::vector<std::size_t>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  // One worker: the device's items one at a time, in its order.
  EXPECT_EQ(std::vector<std::size_t>(arrived.begin() + 10, arrived.end()), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(Lanes, ResultsAreConsumedInItemOrderWhateverOrderTheyArriveIn) {
  // Three devices, two workers each; item 0 is held until every other item has arrived,
  // so it arrives last and everything waits for it.
  constexpr std::size_t kItems = 30;
  std::vector<Lane> devices = by_key(kItems, [](std::size_t i) { return i % 3; });
  // Two are needed: while one worker sits in item 0, the other must run items 3 to 27 of the same
  // lane, or the 29 arrivals that free item 0 would never come.
  for (Lane& lane : devices) lane.workers = 2;
  std::latch held(1);
  lanes::Run<std::size_t> run(std::move(devices), {.name = "lanes-test"}, [&](Worker<std::size_t>& w) {
    while (std::optional<std::size_t> i = w.take()) {
      if (*i == 0) held.wait();
      w.deliver(*i, *i * 10);
    }
  });
  std::vector<std::size_t> arrived, consumed;
  // The first callback consumes in item order; the second sees each result as it arrives, which is
  // why it can release item 0 while nothing has been consumed yet.
  auto count = in_order<std::size_t>(
      run,
      [&](std::size_t i, std::size_t&& result) -> Status {
        EXPECT_EQ(result, i * 10);
        consumed.push_back(i);
        return {};
      },
      [&](std::size_t i, const std::size_t&) {
        arrived.push_back(i);
        if (arrived.size() == kItems - 1) held.count_down();
      });
  ASSERT_TRUE(count) << count.error().text;
  EXPECT_EQ(*count, kItems);
  EXPECT_EQ(arrived.back(), 0u);
  EXPECT_EQ(consumed, upto(kItems));
}

TEST(Lanes, AStopEndsEachWorkerAfterItsUnitAndWhatWasFinishedIsConsumed) {
  // Three devices with one worker each; the stop is raised while every worker is inside
  // its second item.
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  std::latch inside(3), go(1);
  lanes::Run<std::size_t> run(by_key(30, [](std::size_t i) { return i % 3; }),
                       {.name = "lanes-test", .stop = [&] { return stop.load(); }}, [&](Worker<std::size_t>& w) {
                         while (std::optional<std::size_t> i = w.take()) {
                           ++ran;
                           // Items 0, 1 and 2 are the first of their lanes, so 3, 4 and 5 are each
                           // worker's second unit.
                           if (*i >= 3) {
                             inside.count_down();
                             go.wait();
                           }
                           w.deliver(*i, *i);
                         }
                       });
  std::vector<std::size_t> consumed;
  auto count = in_order<std::size_t>(run, [&](std::size_t i, std::size_t&&) -> Status {
    consumed.push_back(i);
    if (i == 2) {
      // The order matters: all three workers must have taken their second item before the stop is
      // raised, and the stop must be up before they are let go, or one could take a third.
      inside.wait();
      stop = true;
      go.count_down();
    }
    return {};
  });
  ASSERT_TRUE(count);
  // Three workers ran two items each; the stop did not discard the units already begun.
  EXPECT_EQ(ran.load(), 6);
  EXPECT_EQ(*count, 6u);
  EXPECT_EQ(consumed, upto(6));
}

TEST(Lanes, ResultsBehindAnItemThatNeverRanAreStillConsumedInOrder) {
  // Device 1 holds items 0 and 1, device 2 items 2 and 3. Device 1's worker is held in
  // item 0 until device 2 is done and the stop is raised, so item 1 never runs.
  std::atomic<bool> stop{false};
  std::latch inside(1), held(1);
  lanes::Run<std::size_t> run(by_key(4, [](std::size_t i) { return i < 2 ? 1 : 2; }),
                       {.name = "lanes-test", .stop = [&] { return stop.load(); }}, [&](Worker<std::size_t>& w) {
                         while (std::optional<std::size_t> i = w.take()) {
                           if (*i == 0) {
                             inside.count_down();
                             held.wait();
                           }
                           w.deliver(*i, *i);
                         }
                       });
  std::vector<std::size_t> consumed;
  std::size_t seen = 0;
  auto count = in_order<std::size_t>(run, collect(consumed), [&](std::size_t, const std::size_t&) {
    // Item 0 is held, so the first two arrivals can only be items 2 and 3.
    if (++seen == 2) {
      // Without this wait the stop could come before device 1's worker took item 0, which would
      // then never run, leaving 2 consumed items instead of 3.
      inside.wait();
      stop = true;
      held.count_down();
    }
  });
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 3u);
  // The gap at item 1 does not keep back 2 and 3 once the run is over.
  EXPECT_EQ(consumed, (std::vector<std::size_t>{0, 2, 3}));
}

TEST(Lanes, AConsumeErrorHaltsTheWorkersAndIsTheAnswer) {
  std::atomic<std::size_t> ran{0};
  lanes::Run<std::size_t> run({one_lane(1000, 2)}, {.name = "lanes-test"}, [&](Worker<std::size_t>& w) {
    while (std::optional<std::size_t> i = w.take()) {
      ++ran;
      w.deliver(*i, *i);
    }
  });
  std::vector<std::size_t> consumed;
  auto count = in_order<std::size_t>(run, [&](std::size_t i, std::size_t&&) -> Status {
    consumed.push_back(i);
    if (i == 3) return fail(Error::other("database full"));
    return {};
  });
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().text, "database full");
  // Item 3 is in the list because it was recorded before its callback returned the error.
  EXPECT_EQ(consumed, upto(4)) << "nothing is consumed after the error";
  EXPECT_TRUE(run.halted());
}

TEST(Lanes, TheWorkersNeverRunAheadOfWhatWasReleased) {
  // The backup's window: at most kAhead items taken and not yet consumed.
  constexpr std::size_t kAhead = 3;
  std::atomic<std::size_t> taken{0}, consumed{0};
  std::atomic<std::size_t> most{0};
  // At the start only items 0, 1 and 2 may be taken; each later one waits for a release.
  lanes::Run<std::size_t> run({one_lane(200, 4)}, {.name = "lanes-test", .released = kAhead}, [&](Worker<std::size_t>& w) {
    while (std::optional<std::size_t> i = w.take()) {
      const std::size_t ahead = ++taken - consumed.load();
      // Raises `most` to `ahead` without a lock. A failed exchange reloads m, so the loop ends as
      // soon as another worker has stored a value at least as large.
      for (std::size_t m = most.load(); ahead > m && !most.compare_exchange_weak(m, ahead);) {
      }
      w.deliver(*i, *i);
    }
  });
  std::vector<std::size_t> order;
  auto count = in_order<std::size_t>(run, [&](std::size_t i, std::size_t&&) -> Status {
    order.push_back(i);
    // Must come before the release: otherwise a worker could take the newly allowed item while the
    // old one still counted as unconsumed, and measure 4.
    ++consumed;
    // The bound is absolute, not an increment: consuming item 0 releases up to 4, that is items 0
    // to 3.
    run.release(i + 1 + kAhead);
    return {};
  });
  ASSERT_TRUE(count);
  EXPECT_EQ(order, upto(200));
  EXPECT_LE(most.load(), kAhead);
  // Shows that the workers did measure something, since 0 would also satisfy the upper bound.
  EXPECT_GE(most.load(), 1u);
}

TEST(Lanes, UnderMemoryPressureOneUnitAtATimeAndTheRunStillEnds) {
  // Set before the Run exists, so that no worker can start a unit without pressure.
  set_pressure_override(true);
  std::atomic<int> in_unit{0}, most{0};
  lanes::Run<std::size_t> run({one_lane(6, 4)}, {.name = "lanes-test", .memory_gate = true}, [&](Worker<std::size_t>& w) {
    while (std::optional<std::size_t> i = w.take()) {
      const int now = ++in_unit;
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      for (int k = 0; k < 1000; ++k) std::this_thread::yield();  // room for another to enter
      // Counted down before deliver, while this worker is still in its unit, so that the next one
      // let in does not find it still counted.
      --in_unit;
      w.deliver(*i, *i);
    }
  });
  std::vector<std::size_t> consumed;
  auto count = in_order<std::size_t>(run, collect(consumed));
  // Cleared before the ASSERT, which could return and leave later tests under pressure.
  set_pressure_override(std::nullopt);
  ASSERT_TRUE(count);
  EXPECT_EQ(consumed, upto(6));
  EXPECT_EQ(most.load(), 1);
}

TEST(Lanes, IdleWorkersStealFromTheLongestLane) {
  // Lane 0 holds everything; lane 1's two workers have nothing of their own. Every
  // item is taken once.
  std::vector<Lane> lanes(2);
  lanes[0].items = upto(50);
  lanes[0].workers = 1;
  lanes[1].workers = 2;
  std::latch all_three(3);
  lanes::Run<std::size_t> run(std::move(lanes), {.name = "lanes-test", .steal = true}, [&](Worker<std::size_t>& w) {
    bool first = true;
    while (std::optional<std::size_t> i = w.take()) {
      // No worker goes on to a second item until all three hold one, so a fast worker cannot empty
      // the lane alone. Without stealing, lane 1's workers would never arrive and the test would
      // hang.
      if (std::exchange(first, false)) all_three.arrive_and_wait();  // each worker takes at least one
      // Delivers the worker's index instead of the item, so the consumer can tell who ran what.
      w.deliver(*i, w.index());
    }
  });
  std::vector<std::size_t> consumed;
  std::set<std::size_t> workers;
  auto count = in_order<std::size_t>(run, [&](std::size_t i, std::size_t&& worker) -> Status {
    consumed.push_back(i);
    workers.insert(worker);
    return {};
  });
  ASSERT_TRUE(count);
  EXPECT_EQ(consumed, upto(50));
  // Worker indexes run on across lanes: 0 belongs to lane 0, 1 and 2 to lane 1.
  EXPECT_EQ(workers, (std::set<std::size_t>{0, 1, 2}));
}

// Sends the global diagnostics sink to a temporary directory, so the test can read the log that a
// panic leaves.
class LanesPanic : public ::testing::Test {
 protected:
  void SetUp() override {
    diagnostics::testing::reset_sink();
    ASSERT_TRUE(diagnostics::set_sink(tmp.path(), std::nullopt));
  }
  // Runs before the tmp member is destroyed, so the sink is reset before its directory goes away.
  void TearDown() override { diagnostics::testing::reset_sink(); }
  test::TempDir tmp;
};

TEST_F(LanesPanic, AWorkerThatPanicsIsLoggedAndEndsTheRunWithAnErrorNotTheProcess) {
  lanes::Run<std::size_t> run({one_lane(20, 2)}, {.name = "lanes-test"}, [&](Worker<std::size_t>& w) {
    while (std::optional<std::size_t> i = w.take()) {
      // Item 5 is taken but never delivered, so its result cannot reach the consumer.
      if (*i == 5) diag::panic("item five");
      w.deliver(*i, *i);
    }
  });
  std::vector<std::size_t> consumed;
  auto count = in_order<std::size_t>(run, collect(consumed));
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().text, "a lanes-test worker failed unexpectedly");
  EXPECT_TRUE(run.halted());
  // Everything taken before item 5 was finished and consumed, in order; item 5 never was.
  ASSERT_GE(consumed.size(), 5u);
  EXPECT_EQ(std::vector<std::size_t>(consumed.begin(), consumed.begin() + 5), upto(5));
  // The other worker may finish items past 5 before it halts, so 0 to 4 followed by 6 is as valid
  // as 0 to 4 alone; only the order is fixed.
  EXPECT_TRUE(std::ranges::is_sorted(consumed));
  EXPECT_EQ(std::ranges::count(consumed, 5u), 0);
  const std::string log = test::read_file(tmp / "lumbra.log");
  // The thread carries the run's name, and the text stops before the line number so that edits to
  // this test do not break the match.
  EXPECT_NE(log.find("PANIC thread 'lanes-test' panicked at tests/core/store/lanes_test.cpp:"), std::string::npos)
      << log;
  EXPECT_NE(log.find("item five"), std::string::npos);
}

}  // namespace
}  // namespace lu::lanes
