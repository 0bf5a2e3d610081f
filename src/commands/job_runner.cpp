#include "src/commands/job_runner.hpp"

#include "core/store/diag_panic.hpp"

namespace lu::app::commands {

bool ProgressThrottle::pass(std::string_view phase, bool closing) {
  auto now = clock_();
  MutexLock lock(mu_);
  if (!closing && phase_ && *phase_ == phase) {
    if (now < last_ || now - last_ < interval_) return false;
  }
  if (!phase_ || *phase_ != phase) phase_ = std::string(phase);
  last_ = now;
  return true;
}

bool JobEmitter::progress(std::string_view event, std::string_view phase, const Json& payload, bool closing) {
  if (!throttle_.pass(phase, closing)) return false;
  host_->emit(event, payload);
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
  auto t = ::lu::diag::spawn_named(std::move(name), [done = done_, loop = std::move(loop)] { loop(*done); });
  if (t) thread_ = std::move(*t);
}

void JobTicker::stop() {
  done_->store(true);
  if (thread_.joinable()) thread_.join();
}

void run_job(shell::Host& host, JobKind kind, std::shared_ptr<JobRun> run, const JobBody& body) {
  auto state = host.states().get<AppState>();
  if (!state) ::lu::diag::panic("a job started before setup registered the state");
  SlotRelease release(state->slot(kind));
  JobEmitter emitter(host);
  std::optional<JobEnd> end;
  // A body that fails inside is logged by the guard; the job then ends here, its slot
  // emptied, without a final event.
  bool finished = ::lu::diag::run_guarded([&] { end = body(run->stop, emitter); });
  release.release_now();
  if (!finished || !end) return;
  if (end->before_event) end->before_event();
  if (!end->event.empty()) host.emit(end->event, end->payload);
  if (end->after_event) end->after_event();
}

std::expected<void, std::string> launch_job(shell::Host& host, AppState& state, JobStart start, const JobSpec& spec,
                                            std::shared_ptr<JobRun> run, JobBody body) {
  JobKind kind = start.kind();
  start.fill(run);
  auto started = spec.start_thread(spec.thread_name, [&host, kind, run, body = std::move(body)] {
    run_job(host, kind, run, body);
  });
  if (!started) {
    empty_slot(state.slot(kind));
    return std::unexpected(error_text(started.error()));
  }
  return {};
}

}  // namespace lu::app::commands
