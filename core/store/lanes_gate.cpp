#include "core/store/lanes_gate.hpp"

#include <chrono>
#include <thread>

#include "core/platform/memory.hpp"

namespace lu::lanes {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSampleEveryMs = 250;
constexpr auto kWaitStep = std::chrono::milliseconds(100);

// The cache: the sample time as milliseconds since the process-wide start plus one (so 0
// means never sampled) and the flag found then. Two samplers racing both store a valid
// reading, which is harmless.
std::atomic<std::uint64_t> g_last_sample{0};
std::atomic<bool> g_high{false};
// Override for tests: 0 none, 1 low, 2 high.
std::atomic<int> g_override{0};

std::uint64_t now_ms_plus_one() {
  static const Clock::time_point start = Clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return static_cast<std::uint64_t>(ms < 0 ? 0 : ms) + 1;
}

bool sample() {
  int o = g_override.load();
  if (o != 0) return o == 2;
  return platform::is_pressure_high(platform::read_memory());
}

}  // namespace

bool memory_pressure_high() {
  std::uint64_t now = now_ms_plus_one();
  std::uint64_t last = g_last_sample.load();
  if (last == 0 || now - last >= kSampleEveryMs) {
    bool high = sample();
    g_high.store(high);
    g_last_sample.store(now);
    return high;
  }
  return g_high.load();
}

void set_pressure_override(std::optional<bool> high) {
  g_override.store(!high ? 0 : (*high ? 2 : 1));
  g_last_sample.store(0);
}

void wait_for_memory(MemoryGate& gate, const std::function<bool()>& stop) {
  for (;;) {
    if (!memory_pressure_high() || (stop && stop())) {
      gate.active.fetch_add(1);
      return;
    }
    std::uint64_t idle = 0;
    if (gate.active.compare_exchange_strong(idle, 1)) return;
    // sleep_for resumes after signals with the time left.
    std::this_thread::sleep_for(kWaitStep);
  }
}

void leave_memory_gate(MemoryGate& gate) {
  std::uint64_t n = gate.active.load();
  while (n > 0 && !gate.active.compare_exchange_weak(n, n - 1)) {
  }
}

}  // namespace lu::lanes
