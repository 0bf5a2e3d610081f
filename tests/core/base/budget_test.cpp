#include "core/base/budget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace lu::budget {
namespace {

using namespace std::chrono_literals;

// Long enough for a started thread to reach its wait on any test machine.
constexpr auto kSettle = 150ms;

TEST(Budget, TakesAreCutToTheCapacityAndTrackThePeak) {
  Budget budget(100);
  {
    Grant a = budget.take(30);
    auto b = budget.try_take(50);
    ASSERT_TRUE(b);
    EXPECT_EQ(budget.used(), 80u);
    EXPECT_FALSE(budget.try_take(21));  // would pass the capacity: nothing changes
    EXPECT_EQ(budget.used(), 80u);
    Grant part = b->split(20);
    EXPECT_EQ(part.amount(), 20u);
    EXPECT_EQ(b->amount(), 30u);
    b.reset();
    EXPECT_EQ(budget.used(), 50u);
    Grant moved = std::move(a);  // a moved grant holds the bytes once
    EXPECT_EQ(moved.amount(), 30u);
    EXPECT_EQ(a.amount(), 0u);
    EXPECT_EQ(budget.used(), 50u);
  }
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_EQ(budget.peak(), 80u);

  // A wish above the whole budget is cut to it and runs once nothing else is out, in
  // either way of taking.
  for (bool ordered : {true, false}) {
    Grant whole = ordered ? budget.take(1'000'000) : budget.take_unordered(1'000'000);
    EXPECT_EQ(whole.amount(), 100u) << ordered;
    EXPECT_EQ(budget.peak(), 100u) << ordered;
    whole.release();
    whole.release();  // a second release gives nothing back twice
    EXPECT_EQ(budget.used(), 0u) << ordered;
  }

  // Releasing more than is out never drops below 0; a capacity of 0 counts as 1.
  budget.release(5);
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_EQ(Budget(0).capacity(), 1u);
}

TEST(Budget, BlockingTakersAreServedInTicketOrderAndTryTakeNeverOvertakes) {
  Budget budget(10);
  Grant held = budget.take(8);
  std::mutex order_lock;
  std::vector<int> order;
  std::vector<Grant> grants(2);
  auto taker = [&](int who, std::uint64_t bytes) {
    Grant g = budget.take(bytes);
    std::lock_guard<std::mutex> l(order_lock);
    order.push_back(who);
    grants[who] = std::move(g);
  };
  std::thread big(taker, 0, 5);  // waits: 8 + 5 > 10
  std::this_thread::sleep_for(kSettle);
  std::thread small(taker, 1, 1);  // would fit now, but must wait behind the big one
  std::this_thread::sleep_for(kSettle);
  {
    std::lock_guard<std::mutex> l(order_lock);
    EXPECT_TRUE(order.empty());
  }
  EXPECT_FALSE(budget.try_take(1));  // fits, yet a blocking taker waits
  held.release();
  big.join();
  small.join();
  // Once the room is back both fit, so the two may record in either order; what ticket
  // order forbids (the small one served while the big one waits) was checked above.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  EXPECT_EQ(budget.used(), 6u);
  EXPECT_TRUE(budget.try_take(1));  // nobody waits any more
}

TEST(Budget, UnorderedTakeWaitsOnlyForRoom) {
  Budget budget(10);
  Grant held = budget.take(8);
  std::atomic<bool> got{false};
  std::thread t([&] {
    Grant g = budget.take_unordered(4);
    got = true;
  });
  // While 8 of 10 bytes are held, 4 more cannot be granted.
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(got);
  held.release();
  t.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_EQ(budget.peak(), 8u);
}

TEST(Budget, GrantOutlivesItsBudgetHandle) {
  Grant g;
  {
    Budget budget(4);
    g = budget.take(3);
  }
  EXPECT_EQ(g.amount(), 3u);
  g.release();  // no crash: the grant kept the budget alive
}

}  // namespace
}  // namespace lu::budget
