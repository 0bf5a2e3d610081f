// The one way a long job runs (scan, analysis, thumbnail pre-render, library build,
// AI event names, backup): its slot is taken by JobStart in the program's lock order,
// then launch_job starts the thread the job table names, whose body runs under the
// panic guard with the job's stop flag and an emitter. Whatever way the body ends (an
// answer, an error answer, a stop, a panic), the slot is emptied before the final event,
// so a page that reacts to that event finds the job no longer running (a kind whose
// table row says slot_after_event empties it right after that event); the kind's next
// job (src/commands/jobs.hpp) starts after it. Progress goes out through a 250 ms
// throttle, or through a ticker thread for jobs that send a periodic snapshot.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/thread_safety.hpp"
#include "core/store/guard.hpp"
#include "shell/host.hpp"
#include "src/commands/emit.hpp"
#include "src/commands/state.hpp"

namespace lu::app::commands {

using shell::Json;

// The pause between two progress reports of one phase, and between two ticks.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

// Lets through the first report, every change of phase and every closing report at
// once; within one phase, at most one report per interval (a clock that reads earlier
// than the last report drops it). Safe to share between a job's worker threads.
class ProgressThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ProgressThrottle(Clock clock = [] { return std::chrono::steady_clock::now(); },
                            std::chrono::nanoseconds interval = kProgressInterval)
      : clock_(std::move(clock)), interval_(interval) {}

  // True when the report goes out; it then counts as the last report of `phase`.
  bool pass(std::string_view phase, bool closing = false) EXCLUDES(mu_);

 private:
  Mutex mu_;
  Clock clock_;
  std::chrono::nanoseconds interval_;
  std::optional<std::string> phase_ GUARDED_BY(mu_);  // none before the first report
  std::chrono::steady_clock::time_point last_ GUARDED_BY(mu_);
};

// What a job body reports through. Emits never fail the job.
class JobEmitter {
 public:
  explicit JobEmitter(shell::Host& host, ProgressThrottle::Clock clock = [] { return std::chrono::steady_clock::now(); })
      : host_(&host), throttle_(std::move(clock)) {}

  shell::Host& host() { return *host_; }
  // Sends an event at once (a job's own reports other than throttled progress).
  void emit(Event event, const Json& payload) { app::emit(*host_, event, payload); }
  // Sends a progress event unless the throttle drops it; true when it was sent.
  bool progress(Event event, std::string_view phase, const Json& payload, bool closing = false);

 private:
  shell::Host* host_;
  ProgressThrottle throttle_;
};

// Calls `tick`, then sleeps one interval, until `done` is raised (the loop then ends
// after its current pause). A sleep that a signal interrupts goes on with the time left.
void tick_until(const std::atomic<bool>& done, const std::function<void()>& tick);

// A thread of its own running `loop` with a done flag the ticker owns; stop() (or the
// end of its scope, on every way out of the job) raises the flag and joins the thread.
// A ticker whose thread cannot start is left out: the job runs without it.
class JobTicker {
 public:
  using Loop = std::function<void(const std::atomic<bool>& done)>;
  JobTicker(std::string name, Loop loop);
  JobTicker(const JobTicker&) = delete;
  JobTicker& operator=(const JobTicker&) = delete;
  ~JobTicker() { stop(); }
  void stop();

 private:
  // Shared with the thread, so the flag outlives a ticker that is moved from.
  std::shared_ptr<std::atomic<bool>> done_;
  std::thread thread_;
};

// How a job's body ends: its final event, and what runs around it.
struct JobEnd {
  // One of the kind's final events in the job table; none: the job ends without an
  // event of its own (only for a kind the table lets do so).
  std::optional<Event> event;
  Json payload;
  // Runs after the slot was emptied and before the final event (the error's log line,
  // the records commands read once the job is over).
  std::function<void()> before_event;
  // Runs last, after the final event and the next job's start. Whatever it holds (a
  // handle the job keeps to the very end) is released after it has run.
  std::function<void()> after_event;
  // Starts the kind's next job from the job table after the final event.
  bool start_next = false;
};

// A job's body: runs on the job's thread with the slot's stop flag and the emitter;
// answers its final event. A body that throws, or answers an event its kind does not
// declare (or a next job it has none of), ends without a final event (the panic is
// logged and the slot emptied).
using JobBody = std::function<JobEnd(const std::atomic<bool>& stop, JobEmitter& emitter)>;

// Starts a detached named thread running `body` (spawn_job by default; tests refuse).
using ThreadStarter = std::function<Status(std::string name, std::function<void()> body)>;

// The job's thread body, on the calling thread: runs `body` under the panic guard, empties
// the slot of `kind` (after the final event for a kind marked slot_after_event), then (unless the body panicked) before_event, the final event, the
// next job's start when the body asks for it, and after_event, in this order. The next
// job starts through its kind's chain start; its refusal or failure is sent as the
// table's refusal event with the text. Takes AppState from the host's registry.
void run_job(shell::Host& host, JobKind kind, std::shared_ptr<JobRun> run, const JobBody& body);

// Fills the start's slot with `run`, releases the start's locks and starts the kind's
// named thread that runs run_job. When the thread cannot start, the slot is emptied
// again and the answer is error_text of the failure (logged).
std::expected<void, CommandError> launch_job(shell::Host& host, AppState& state, JobStart start,
                                            std::shared_ptr<JobRun> run, JobBody body,
                                            const ThreadStarter& start_thread = spawn_job);

// After a job that raised the job's revision (a scan, an analysis, whatever way it
// ended): refreshes the derived rows on a connection of its own (organize::refresh_derived),
// so the reads that follow only read. A failure is logged under `job`'s name; the
// build's start refreshes again.
void refresh_derived_after_job(const db::JobRef& ref, std::string_view job);

}  // namespace lu::app::commands
