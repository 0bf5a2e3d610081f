// The memory gate of the lanes' workers (lanes.hpp). It holds back workers that are about
// to read, decode or copy something large while the system is short of memory, but never
// all of them: a caller passes whenever no other holder of its run is active, so a run
// always makes progress. Pressure is sampled at most every 250 ms for the whole process.
// Never fails and never waits for a caller whose job is being stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace lu::lanes {

// Shared by the workers of one run: how many passed the gate and have not finished
// their unit of work.
struct MemoryGate {
  std::atomic<std::uint64_t> active{0};
};

// Returns when the caller may go on; the caller is then counted in gate.active and must
// call leave_memory_gate when its unit of work (one read, decode or copy) ends, on every
// path. Without pressure it passes at once; under pressure it passes when `stop` answers
// true or when no other holder is active (taken with one compare-and-swap), and
// otherwise sleeps 100 ms and looks again.
void wait_for_memory(MemoryGate& gate, const std::function<bool()>& stop);

// Ends one unit of work of a caller that passed the gate.
void leave_memory_gate(MemoryGate& gate);

// Whether the process-wide sample (taken now when the last is 250 ms old or older)
// says the system is under memory pressure.
bool memory_pressure_high();

// Tests: a fixed pressure answer instead of the system's (none: the system's again).
// Drops the cached sample so the next caller samples at once.
void set_pressure_override(std::optional<bool> high);

}  // namespace lu::lanes
