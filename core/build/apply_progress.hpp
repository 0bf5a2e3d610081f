// The progress of a running build: one ApplyProgress record that the phases change in
// place, and the tracker that completes its derived figures (elapsed time over every
// start, work done and total, the estimate of the time left) and hands it on at most
// once every 250 ms while state and phase stay the same. The clock is injected, so the
// figures and the rate limit are tested without waiting. Used on the build thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/build/apply_run.hpp"

namespace lu::apply {

struct ApplyProgress {
  RunState state = RunState::running;
  Phase phase = Phase::none;
  std::uint64_t done_files = 0;
  std::uint64_t total_files = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::optional<double> eta_secs;  // none: no estimate
  std::uint64_t work_done = 0;
  std::uint64_t work_total = 0;
  std::uint64_t verified_files = 0;
  double elapsed_secs = 0;
  std::optional<std::string> error;

  bool operator==(const ApplyProgress&) const = default;
};

// Reports closer than this within one state and phase only update the live copy.
inline constexpr std::chrono::milliseconds kProgressGap{250};
// No estimate is made in the first seconds of a start: too little work has been seen.
inline constexpr double kEtaAfterSecs = 2.0;

class ApplyTracker {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Receives every completed report: `send` false when the rate limit holds it back
  // (the live copy is still updated).
  using Sink = std::function<void(const ApplyProgress& progress, bool send)>;

  // `stored_elapsed`: the run's elapsed seconds when the job started; `work_base`: work
  // already done then; `work_total`: work of the remaining build as counted then.
  ApplyTracker(Clock clock, Sink sink, double stored_elapsed, std::uint64_t work_base, std::uint64_t work_total);

  ApplyProgress& progress() { return progress_; }
  const ApplyProgress& progress() const { return progress_; }
  double stored_elapsed() const { return stored_elapsed_; }
  std::uint64_t work_total() const { return work_total_; }
  std::uint64_t work_done() const { return work_done_; }
  // The phases add what they copy and prove.
  void add_work(std::uint64_t units) { work_done_ += units; }
  void finish_work() { work_done_ = work_total_; }

  // Seconds of build work over every start until now.
  double elapsed_total() const;

  // Completes the derived figures and hands the report to the sink.
  void emit();
  // Sets the phase with its totals and zero done counters, then emits.
  void begin_phase(Phase phase, std::uint64_t total_files, std::uint64_t total_bytes);

 private:
  double secs_since_start() const;

  Clock clock_;
  Sink sink_;
  std::chrono::steady_clock::time_point start_;
  double stored_elapsed_;
  std::uint64_t work_base_;
  std::uint64_t work_total_;
  std::uint64_t work_done_ = 0;
  ApplyProgress progress_;
  struct Sent {
    RunState state;
    Phase phase;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Sent> last_;
};

// The status of a build that no thread runs, from the database: none without a run; a
// stored "running" reads "paused" (the run was interrupted).
Result<std::optional<ApplyProgress>> stored_status(sqlite::Connection& conn, std::int64_t job_id);

}  // namespace lu::apply
