/*
 * Publishes a scan's progress and reads it back. Writers set the source text and the totals under
 * their own locks, a snapshot copies these and the atomic counters into a plain struct, and the
 * time-left estimate works on that copy alone, without touching the run.
 */
#include "core/scan/scan_run.hpp"

namespace lu::scan {

void ScanRun::set_current_source(std::string text) {
  MutexLock lock(current_source_mu);
  current_source = std::move(text);
}

void ScanRun::set_totals(std::uint64_t files, std::uint64_t bytes) {
  MutexLock lock(totals_mu);
  totals = std::pair{files, bytes};
}

ProgressSnapshot snapshot_progress(ScanRun& run) { return snapshot_progress(run, std::chrono::steady_clock::now()); }

ProgressSnapshot snapshot_progress(ScanRun& run, std::chrono::steady_clock::time_point now) {
  ProgressSnapshot s;
  // When the clock is not past the start, elapsed stays 0, which also skips the division for the
  // rate below.
  if (now > run.start) s.elapsed_secs = std::chrono::duration<double>(now - run.start).count();
  s.files_seen = run.files_seen.load(std::memory_order_relaxed);
  s.files_read = run.files_read.load(std::memory_order_relaxed);
  s.bytes_seen = run.bytes_seen.load(std::memory_order_relaxed);
  s.bytes_read = run.bytes_read.load(std::memory_order_relaxed);
  {
    MutexLock lock(run.current_source_mu);
    s.current_source = run.current_source;
  }
  // Two sections, as the totals are published as one pair but read field by field.
  {
    MutexLock lock(run.totals_mu);
    if (run.totals) s.files_total = run.totals->first;
  }
  {
    MutexLock lock(run.totals_mu);
    if (run.totals) s.bytes_total = run.totals->second;
  }
  if (s.elapsed_secs > 0) s.read_rate = static_cast<double>(s.bytes_read) / s.elapsed_secs;
  return s;
}

std::optional<double> eta_secs(const ProgressSnapshot& snap) {
  if (!snap.bytes_total || snap.elapsed_secs < 2.0 || !(snap.read_rate > 0)) return std::nullopt;
  // Checked before the unsigned subtraction, which would wrap to a huge number. With 1000 bytes in
  // total, 400 seen and a rate of 200, the answer is 3 seconds.
  if (*snap.bytes_total < snap.bytes_seen) return std::nullopt;
  return static_cast<double>(*snap.bytes_total - snap.bytes_seen) / snap.read_rate;
}

}  // namespace lu::scan
