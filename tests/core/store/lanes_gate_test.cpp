/*
 * Follows memory pressure from kernel text to its effect on workers: parsers yield optional
 * readings, one rule turns a reading into yes or no, and the gate admits callers together or
 * singly. The gate tests replace the reading with an override, so the machine's own load does not
 * matter. Each passed wait_for_memory raises gate.active and is paired with a leave_memory_gate.
 */
#include "core/store/lanes_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/platform/memory.hpp"
#include "support/tempdir.hpp"

namespace lu {
namespace {

TEST(LanesGate, ParsesPressureAndMeminfo) {
  EXPECT_EQ(platform::parse_psi_some_avg10("some avg10=12.50 avg60=1.00 avg300=0.00 total=9\n"
                                           "full avg10=3.00 avg60=0.00 avg300=0.00 total=1\n"),
            12.5);
  // The "some" line is found by name, not position, and its 0.0 is a reading, unlike the empty
  // answers below.
  EXPECT_EQ(platform::parse_psi_some_avg10("full avg10=3.00 avg60=0.00\nsome avg10=0.00 avg60=0.00\n"), 0.0);
  EXPECT_FALSE(platform::parse_psi_some_avg10(""));
  EXPECT_FALSE(platform::parse_psi_some_avg10("some avg60=1.00\n"));
  EXPECT_FALSE(platform::parse_psi_some_avg10("some avg10=x\n"));

  // 250 / 1000 gives 0.25; MemFree plays no part.
  EXPECT_EQ(platform::parse_available_ratio("MemTotal:  1000 kB\nMemFree: 5 kB\nMemAvailable:   250 kB\n"), 0.25);
  EXPECT_FALSE(platform::parse_available_ratio("MemTotal: 1000 kB\n"));
  // A zero total would mean dividing by zero, so it gives no reading.
  EXPECT_FALSE(platform::parse_available_ratio("MemTotal: 0 kB\nMemAvailable: 0 kB\n"));
}

TEST(LanesGate, PressureRule) {
  using R = platform::MemoryReading;
  // Either value suffices: an average from 20.0 up, or a ratio of 0.05 but not 0.06. A missing
  // value never counts as pressure.
  struct Case {
    R reading;
    bool high;
  } cases[] = {
      {R{}, false},
      {R{19.9, std::nullopt}, false},
      {R{20.0, std::nullopt}, true},
      {R{std::nullopt, 0.05}, true},
      {R{std::nullopt, 0.06}, false},
      {R{0.0, 0.01}, true},
      {R{50.0, 0.9}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::is_pressure_high(c.reading), c.high);
}

TEST(LanesGate, ReadsMissingFilesAsNoReading) {
  test::TempDir dir;
  auto r = platform::read_memory(dir / "none", dir / "none2");
  EXPECT_FALSE(r.some_avg10);
  EXPECT_FALSE(r.available_ratio);
  EXPECT_FALSE(platform::is_pressure_high(r));
}

// The destructor clears the override even when an ASSERT leaves the test early, so later tests do
// not inherit it.
struct PressureScope {
  explicit PressureScope(bool high) { lanes::set_pressure_override(high); }
  ~PressureScope() { lanes::set_pressure_override(std::nullopt); }
};

TEST(LanesGate, GatePassesEveryoneWithoutPressure) {
  PressureScope low(false);
  lanes::MemoryGate gate;
  lanes::wait_for_memory(gate, {});
  lanes::wait_for_memory(gate, {});
  EXPECT_EQ(gate.active.load(), 2u);
  lanes::leave_memory_gate(gate);
  lanes::leave_memory_gate(gate);
  lanes::leave_memory_gate(gate);  // never below zero
  EXPECT_EQ(gate.active.load(), 0u);
}

TEST(LanesGate, UnderPressureOneHolderAtATimeAndStoppingCallersPass) {
  PressureScope high(true);
  lanes::MemoryGate gate;
  lanes::wait_for_memory(gate, {});  // nobody active: passes at once
  EXPECT_EQ(gate.active.load(), 1u);

  // A stopping caller passes beside the holder.
  lanes::wait_for_memory(gate, [] { return true; });
  // The stopping caller is counted like the others and so has to leave as well.
  EXPECT_EQ(gate.active.load(), 2u);
  lanes::leave_memory_gate(gate);

  std::atomic<bool> passed{false};
  std::thread second([&] {
    lanes::wait_for_memory(gate, [] { return false; });
    passed = true;
  });
  // A slow start of the thread cannot fail this check, since `passed` then simply stays false.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(passed.load());  // still held back while the first holder works
  lanes::leave_memory_gate(gate);
  second.join();
  EXPECT_TRUE(passed.load());
  // The first holder's leave took the count to 0 and the second caller's entry brought it back to
  // 1.
  EXPECT_EQ(gate.active.load(), 1u);
}

}  // namespace
}  // namespace lu
