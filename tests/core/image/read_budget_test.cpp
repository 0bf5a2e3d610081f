#include "core/image/read_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lu::read {
namespace {

TEST(ReadBudget, TakeCutsToCapacityAndTracksPeak) {
  ReadBudget budget(100);
  {
    ReadShare a = budget.take(30);
    ReadShare b = budget.take(50);
    EXPECT_EQ(budget.in_use(), 80u);
    b.release();
    b.release();  // a second release gives nothing back twice
    EXPECT_EQ(budget.in_use(), 30u);
    ReadShare moved = std::move(a);
    EXPECT_EQ(moved.amount(), 30u);
    EXPECT_EQ(budget.in_use(), 30u);
  }
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(budget.peak(), 80u);

  ReadShare huge = budget.take(1'000'000);  // more than the capacity: cut, not a deadlock
  EXPECT_EQ(huge.amount(), 100u);
  EXPECT_EQ(budget.in_use(), 100u);
}

TEST(ReadBudget, TakerWaitsUntilShareIsGivenBack) {
  ReadBudget budget(10);
  ReadShare first = budget.take(8);
  std::atomic<bool> got{false};
  std::thread t([&] {
    ReadShare s = budget.take(5);
    got = true;
  });
  // While 8 of 10 bytes are held, a share of 5 cannot be granted.
  std::this_thread::yield();
  EXPECT_FALSE(got.load());
  first.release();
  t.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_LE(budget.peak(), 10u);
}

TEST(ReadBudget, ShareOutlivesItsBudgetHandle) {
  ReadShare s;
  {
    ReadBudget budget(4);
    s = budget.take(3);
  }
  EXPECT_EQ(s.amount(), 3u);
  s.release();  // must not touch freed memory
}

TEST(ReadBudget, ScanWorkerShareForSize) {
  EXPECT_EQ(read_share_for_size(0), 1u);
  EXPECT_EQ(read_share_for_size(5000), 5000u);
  EXPECT_EQ(read_share_for_size(128ull << 20), 128ull << 20);
  EXPECT_EQ(read_share_for_size((128ull << 20) + 1), 32ull << 20);
}

}  // namespace
}  // namespace lu::read
