/*
 * Keeps the live progress figures of a build and can rebuild a comparable record from the database
 * when no tracker exists. Phases change the counters through progress() and add_work, then call
 * emit, which derives times and totals from one clock reading and passes the record to the sink.
 * Work is measured in bytes, with a pending file weighing twice its size.
 */
#include "core/build/apply_progress.hpp"

#include <algorithm>
#include <cmath>

#include "core/build/apply_run.hpp"

namespace lu::apply {

ApplyTracker::ApplyTracker(Clock clock, Sink sink, double stored_elapsed, std::uint64_t work_base,
                           std::uint64_t work_total)
    : clock_(std::move(clock)),
      sink_(std::move(sink)),
      start_(clock_()),
      stored_elapsed_(stored_elapsed),
      work_base_(work_base),
      work_total_(work_total) {}

double ApplyTracker::secs_since_start() const {
  auto now = clock_();
  if (now < start_) return 0.0;
  return std::chrono::duration<double>(now - start_).count();
}

double ApplyTracker::elapsed_total() const { return stored_elapsed_ + secs_since_start(); }

void ApplyTracker::emit() {
  auto now = clock_();
  double secs = now < start_ ? 0.0 : std::chrono::duration<double>(now - start_).count();
  progress_.elapsed_secs = stored_elapsed_ + secs;
  progress_.work_done = work_base_ + std::min(work_done_, work_total_);
  progress_.work_total = work_base_ + work_total_;
  if (work_done_ == 0 || secs < kEtaAfterSecs) {
    progress_.eta_secs.reset();
  } else {
    // The rate covers this start alone. With 100 stored seconds, a base of 1000, a total of 800
    // and 200 done after 4 seconds, the rate is 50, the estimate 12 seconds, elapsed 104 and work
    // 1200 of 1800. The test above rules out a zero divisor.
    double rate = static_cast<double>(work_done_) / secs;
    double left = work_total_ > work_done_ ? static_cast<double>(work_total_ - work_done_) : 0.0;
    progress_.eta_secs = left / rate;
  }
  bool send = true;
  // The gap counts from the last report sent, not the last one made: within one state and phase,
  // reports at 0, 100, 200 and 250 ms give send, hold, hold, send. A clock that steps back also
  // sends.
  if (last_ && last_->state == progress_.state && last_->phase == progress_.phase && now >= last_->at &&
      now - last_->at < kProgressGap) {
    send = false;
  }
  if (send) last_ = Sent{progress_.state, progress_.phase, now};
  if (sink_) sink_(progress_, send);
}

void ApplyTracker::begin_phase(Phase phase, std::uint64_t total_files, std::uint64_t total_bytes) {
  progress_.phase = phase;
  progress_.done_files = 0;
  progress_.done_bytes = 0;
  progress_.total_files = total_files;
  progress_.total_bytes = total_bytes;
  emit();
}

namespace {

template <class T, class F>
std::uint64_t sum_of(const std::vector<T>& items, F bytes) {
  std::uint64_t total = 0;
  for (const T& item : items) total += bytes(item);
  return total;
}

}  // namespace

Result<std::optional<ApplyProgress>> stored_status(sqlite::Connection& conn, std::int64_t job_id) {
  auto run = read_run(conn, job_id);
  if (!run) return fail(std::move(run.error()));
  if (!*run) return std::optional<ApplyProgress>();
  ApplyProgress p;
  p.state = (*run)->state == RunState::running ? RunState::paused : (*run)->state;
  auto done = work_done_bytes(conn, job_id);
  if (!done) return fail(std::move(done.error()));
  p.work_done = *done;
  p.work_total = *done;
  if ((*run)->state != RunState::done) {
    auto copies = pending_copies(conn, job_id);
    if (!copies) return fail(std::move(copies.error()));
    auto set_aside = pending_set_aside(conn, job_id);
    if (!set_aside) return fail(std::move(set_aside.error()));
    auto merged = pending_merged(conn, job_id);
    if (!merged) return fail(std::move(merged.error()));
    auto unverified = unverified_copies(conn, job_id);
    if (!unverified) return fail(std::move(unverified.error()));
    auto item_bytes = [](const RecoveryItem& r) { return r.bytes; };
    // A pending item counts once for copying and once for proving, while a copy already made but
    // unverified has just the proving left. Pending copies of 100 bytes and unverified ones of 300
    // add 200 + 300 = 500.
    p.work_total += 2 * (sum_of(*copies, [](const CopyTask& t) { return t.size; }) + sum_of(*set_aside, item_bytes) +
                         sum_of(*merged, item_bytes)) +
                    sum_of(*unverified, [](const UnverifiedCopy& u) { return u.size; });
  }
  auto verified = verified_count(conn, job_id);
  if (!verified) return fail(std::move(verified.error()));
  p.verified_files = *verified;
  p.phase = (*run)->phase;
  p.error = (*run)->error;
  p.elapsed_secs = (*run)->elapsed_secs;
  return std::optional<ApplyProgress>(std::move(p));
}

}  // namespace lu::apply
