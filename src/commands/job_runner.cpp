/*
 * Carries a long job from its filled slot to its last callback. launch_job fills the slot and
 * starts the thread; run_job runs the body under the guard, checks its ending against the job
 * table, then releases the slot, sends the event and starts the next job in a fixed order.
 * Meanwhile the body reports through the emitter's throttle or a ticker thread.
 */
#include "src/commands/job_runner.hpp"

#include <algorithm>

#include "core/base/diag_panic.hpp"
#include "core/organize/organize_plan.hpp"
#include "core/store/diagnostics_log.hpp"

namespace lu::app::commands {

bool ProgressThrottle::pass(std::string_view phase, bool closing) {
  // The clock is read before the lock, so a thread that waited can hold a time earlier than last_;
  // the test below drops its report.
  auto now = clock_();
  MutexLock lock(mu_);
  // With 250 ms, a report at 0 passes, one at 100 is dropped and one at 250 passes, because a drop
  // leaves last_ alone. Only the latest phase is remembered, so phases that alternate pass every
  // time.
  if (!closing && phase_ && *phase_ == phase) {
    if (now < last_ || now - last_ < interval_) return false;
  }
  if (!phase_ || *phase_ != phase) phase_ = std::string(phase);
  last_ = now;
  return true;
}

bool JobEmitter::progress(Event event, std::string_view phase, const Json& payload, bool closing) {
  if (!throttle_.pass(phase, closing)) return false;
  app::emit(*host_, event, payload);
  return true;
}

void tick_until(const std::atomic<bool>& done, const std::function<void()>& tick) {
  while (!done.load()) {
    tick();
    // sleep_for resumes after a signal with the time left.
    std::this_thread::sleep_for(kProgressInterval);
  }
}

JobTicker::JobTicker(std::string name, Loop loop) : done_(std::make_shared<std::atomic<bool>>(false)) {
  // The thread gets its own copy of the shared pointer, not a reference to the ticker.
  auto t = ::lu::diag::spawn_named(std::move(name), [done = done_, loop = std::move(loop)] { loop(*done); });
  if (t) thread_ = std::move(*t);
}

void JobTicker::stop() {
  done_->store(true);
  // Not joinable when the thread never started or was already joined, so the destructor may call
  // stop() again after an explicit call.
  if (thread_.joinable()) thread_.join();
}

namespace {

// A body's end must be one its kind declares: the page and the chain rely on the table.
void check_end(const JobKindInfo& info, const JobEnd& end) {
  bool declared = !end.event ? info.may_end_without_event
                             : std::ranges::find(info.final_events, *end.event) != info.final_events.end();
  if (!declared) {
    std::string ending =
        !end.event ? "without an event" : "with \"" + std::string(contract::event(*end.event).name) + "\"";
    ::lu::diag::panic("the " + std::string(info.name) + " job ended " + ending + ", which its kind does not declare");
  }
  if (end.start_next && !info.next) ::lu::diag::panic("the " + std::string(info.name) + " job has no next job");
}

void start_next(shell::Host& host, AppState& state, const JobNext& next) {
  ChainStart start = job_info(next.kind).chain_start;
  LU_ASSERT(start != nullptr);  // every kind named as a next has one
  if (auto started = start(host, state); !started) app::emit(host, next.refusal_event, Json(started.error().text));
}

}  // namespace

void run_job(shell::Host& host, JobKind kind, std::shared_ptr<JobRun> run, const JobBody& body) {
  auto state = host.states().get<AppState>();
  if (!state) ::lu::diag::panic("a job started before setup registered the state");
  const JobKindInfo& info = job_info(kind);
  SlotRelease release(state->slot(kind), run.get());
  JobEmitter emitter(host);
  std::optional<JobEnd> end;
  // A body that fails inside is logged by the guard; the job then ends here, its slot
  // emptied, without a final event.
  bool finished = ::lu::diag::run_guarded([&] {
    // end is set before it is checked, so an undeclared ending leaves it filled with finished
    // false. That is why both are tested below.
    end = body(run->stop, emitter);
    check_end(info, *end);
  });
  // A kind marked slot_after_event keeps its slot past this point only if the body finished
  // properly; otherwise no event will come to wait for.
  if (!info.slot_after_event || !finished || !end) release.release_now();
  if (!finished || !end) return;
  if (end->before_event) end->before_event();
  if (end->event) app::emit(host, *end->event, end->payload);
  release.release_now();
  // info.next is surely set here, since check_end panics on a body that asks for a next job its
  // kind lacks.
  if (end->start_next) start_next(host, *state, *info.next);
  if (end->after_event) end->after_event();
}

std::expected<void, CommandError> launch_job(shell::Host& host, AppState& state, JobStart start,
                                            std::shared_ptr<JobRun> run, JobBody body,
                                            const ThreadStarter& start_thread) {
  JobKind kind = start.kind();
  // The slot is filled before the thread exists, so a job that ends at once still finds its run
  // there to release. The thread keeps host by reference, so host must outlive it.
  start.fill(run);
  auto started = start_thread(std::string(job_info(kind).thread), [&host, kind, run, body = std::move(body)] {
    run_job(host, kind, run, body);
  });
  if (!started) {
    // Without this the slot would go on holding a run that no thread will ever end.
    empty_slot(state.slot(kind));
    return std::unexpected(error_text(started.error()));
  }
  return {};
}

void refresh_derived_after_job(const db::JobRef& ref, std::string_view job) {
  auto conn = db::open_job_db(ref.data_roots, ref.db_path);
  // A connection that failed to open becomes a Status too, so one log line covers both failures.
  Status refreshed = conn ? organize::refresh_derived(*conn, ref.job_id) : Status(fail(std::move(conn.error())));
  if (!refreshed) diagnostics::log("ERROR", std::string(job) + ": refreshing the dates and the plan: " + refreshed.error().text);
}

}  // namespace lu::app::commands
