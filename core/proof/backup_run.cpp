/*
 * Carries a backup run from its inputs to its stored end. run_backup finds the library, checks the
 * folder and hands a RunContext to the copy or the check; BackupReporter times the progress and
 * marks which reports go out as events. finish_run must come last, since the final state shown is
 * taken from the result that storing the record sets.
 */
#include "core/proof/backup_run.hpp"

#include <cmath>

#include "core/proof/backup_check.hpp"
#include "core/proof/backup_copy.hpp"
#include "core/proof/backup_target.hpp"

namespace lu::backup {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kEventInterval{250};

// A system clock set before 1970 gives 0, never a negative time.
std::int64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

}  // namespace

// start_ calls the member clock_, which is declared before it and so already holds the moved
// clock; the clock must not be empty.
BackupReporter::BackupReporter(BackupProgress first, ProgressSink sink, Clock clock)
    : progress_(std::move(first)), sink_(std::move(sink)), clock_(std::move(clock)), start_(clock_()) {}

void BackupReporter::report() {
  auto now = clock_();
  double elapsed = now > start_ ? std::chrono::duration<double>(now - start_).count() : 0.0;
  BackupProgress& p = progress_;
  p.elapsed_secs = elapsed;
  p.eta_secs.reset();
  // No estimate in the first two seconds, before any byte is done or once the run has ended. With
  // 100 bytes done of 300 after 4 s, the rate is 25 a second and 8 s are left.
  if (elapsed >= 2.0 && p.done_bytes > 0 && p.state == BackupState::running) {
    double left = p.total_bytes > p.done_bytes ? static_cast<double>(p.total_bytes - p.done_bytes) : 0.0;
    p.eta_secs = left / (static_cast<double>(p.done_bytes) / elapsed);
  }
  // A clock reading earlier than the last event also sends, so the interval cannot hold events
  // back until the clock catches up.
  bool send = !last_sent_ || last_sent_->state != p.state || last_sent_->phase != p.phase || now < last_sent_->at ||
              now - last_sent_->at >= kEventInterval;
  if (send) last_sent_ = Sent{p.state, p.phase, now};
  if (sink_) sink_(p, send);
}

void BackupReporter::take_counts(const BackupRecord& r) {
  progress_.copied = r.copied;
  // A verify run shows its good files in the already_there count.
  progress_.already_there = r.kind == BackupKind::verify ? r.ok_files : r.already_there;
  progress_.problems = problem_count(r);
}

BackupRecord new_record(BackupKind kind, const fs::path& folder, const fs::path& library, std::string fingerprint,
                        bool same_volume) {
  BackupRecord r;
  r.kind = kind;
  r.path = path_text(folder);
  r.library = path_text(library);
  r.started_at = now_seconds();
  r.same_volume = same_volume;
  r.manifest_fingerprint = std::move(fingerprint);
  return r;
}

void push_problem(BackupRecord& record, std::string text) {
  // Texts past the limit are dropped silently; the caller raises the record's counters itself.
  if (record.detail.size() < kMaxProblems) record.detail.push_back(std::move(text));
}

std::uint64_t problem_count(const BackupRecord& r) { return r.missing + r.mismatched + r.conflicts + r.unreadable; }

Result<BackupRecord> finish_run(sqlite::Connection& conn, std::int64_t job_id, BackupRecord record,
                                BackupReporter& reporter, bool cancelled) {
  // Storing comes first: if it fails, the progress is left unclosed and nothing is reported.
  if (auto s = store_record(conn, job_id, record, cancelled); !s) return fail(std::move(s.error()));
  BackupProgress& p = reporter.progress();
  reporter.take_counts(record);
  p.phase = BackupPhase::done;
  p.state = cancelled                            ? BackupState::cancelled
            : record.result == BackupResult::ok ? BackupState::done
                                                : BackupState::failed;
  if (cancelled) {
    reporter.report();
    return fail(Error{ErrorKind::interrupted, std::string(kCancelled)});
  }
  if (record.result != BackupResult::ok) {
    p.error = std::to_string(record.missing) + " files missing, " + std::to_string(record.mismatched) +
              " changed, " + std::to_string(record.conflicts) + " in the way, " +
              std::to_string(record.unreadable) + " unreadable";
  }
  reporter.report();
  return record;
}

Result<BackupRecord> run_backup(sqlite::Connection& conn, const RunInputs& in) {
  auto library = library_for_backup(conn, in.job_id);
  if (!library) return fail(std::move(library.error()));
  auto folder = check_target(conn, in.job_id, in.path);
  // The folder check answers a bare text, which may also be a database error's; either is wrapped
  // as invalid input here.
  if (!folder) return fail(refusal_error(folder.error()));
  RunContext run{conn, in.job_id, *library, *folder, in.stop, in.sink, in.clock};
  return in.verify ? verify_run(run) : create_run(run);
}

}  // namespace lu::backup
