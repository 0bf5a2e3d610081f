// The running scan's shared record and its progress: live counters that the scan's
// threads raise without a lock, the source being read, the enumeration totals and the
// stop flag; a snapshot of them for the 250 ms progress event, with the time-left
// estimate. Assumes many writers and one or two readers; the snapshot takes two short
// lock sections and never touches the database or fails.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/base/thread_safety.hpp"

namespace lu::scan {

// One per accepted scan start, shared by the slot, the job, the ticker and the driver's
// threads. The stop flag may live elsewhere (the job slot's own flag), so that raising
// the slot's flag stops the scan.
struct ScanRun {
  ScanRun() : stop(own_stop_) {}
  explicit ScanRun(std::atomic<bool>& stop_flag) : stop(stop_flag) {}
  ScanRun(const ScanRun&) = delete;
  ScanRun& operator=(const ScanRun&) = delete;

  // Stores the root path of the source being read now.
  void set_current_source(std::string text);
  // Publishes the enumeration's (files, bytes); from then on the progress has totals.
  void set_totals(std::uint64_t files, std::uint64_t bytes);

  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> files_seen{0};
  std::atomic<std::uint64_t> files_read{0};
  std::atomic<std::uint64_t> bytes_seen{0};
  std::atomic<std::uint64_t> bytes_read{0};
  Mutex current_source_mu;
  std::string current_source GUARDED_BY(current_source_mu);
  Mutex totals_mu;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> totals GUARDED_BY(totals_mu);

 private:
  std::atomic<bool> own_stop_{false};

 public:
  std::atomic<bool>& stop;
};

// A copy of the counters at one moment (the counters may be of slightly different instants).
struct ProgressSnapshot {
  std::optional<std::uint64_t> files_total;
  std::optional<std::uint64_t> bytes_total;
  std::string current_source;
  std::uint64_t files_seen = 0;
  std::uint64_t files_read = 0;
  std::uint64_t bytes_seen = 0;
  std::uint64_t bytes_read = 0;
  double elapsed_secs = 0;  // 0 when the clock is not after the start
  double read_rate = 0;     // bytes read per second; 0 while no time has passed
};

// Takes the snapshot at `now` (the steady clock, which the start was read from).
ProgressSnapshot snapshot_progress(ScanRun& run);
ProgressSnapshot snapshot_progress(ScanRun& run, std::chrono::steady_clock::time_point now);

// Seconds left: (bytes_total - bytes_seen) / read_rate, only when the byte total is known,
// at least 2 s have passed, something was read and nothing grew past the total; else none.
std::optional<double> eta_secs(const ProgressSnapshot& snap);

}  // namespace lu::scan
