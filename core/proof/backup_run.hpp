// One backup run, of either kind: "create" copies and proves the library into the backup
// folder (backup_copy), "verify" re-reads an existing backup (backup_check). This is the
// frame both share: the progress record and its reporter, the run's record with its
// first problems, and the end of a run, which stores the record's row. Runs on the
// caller's thread with the caller's own connection; reads the stop flag between files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/proof/backup_records.hpp"

namespace lu::backup {

// A record keeps the texts of the first problems only; every problem is counted.
inline constexpr std::size_t kMaxProblems = 50;
// The error of a run that was stopped (kind interrupted).
inline constexpr std::string_view kCancelled = "cancelled";

// The state of a run: running, then how it ended.
enum class BackupState { running, done, failed, cancelled };
// The phase of a run: copy then proof (create), or verify; done at the end.
enum class BackupPhase { copy, proof, verify, done };

}  // namespace lu::backup

namespace lu {

template <>
struct WordTable<backup::BackupState> {
  static constexpr std::string_view what = "backup state";
  static constexpr std::array<std::string_view, 4> words = {"running", "done", "failed", "cancelled"};
};

template <>
struct WordTable<backup::BackupPhase> {
  static constexpr std::string_view what = "backup phase";
  static constexpr std::array<std::string_view, 4> words = {"copy", "proof", "verify", "done"};
};

}  // namespace lu

namespace lu::backup {

struct BackupProgress {
  BackupKind kind = BackupKind::create;
  BackupState state = BackupState::running;
  BackupPhase phase = BackupPhase::copy;
  std::uint64_t done_files = 0, total_files = 0, done_bytes = 0, total_bytes = 0, copied = 0, already_there = 0,
                problems = 0;
  std::optional<double> eta_secs;
  double elapsed_secs = 0;
  std::optional<std::string> error;
};

// Where progress goes: every report (the status copy), and whether this one is to be
// sent as an event (the first, each change of state or phase, else one per 250 ms).
using ProgressSink = std::function<void(const BackupProgress&, bool send)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The progress of one run. The start instant is taken when it is made.
class BackupReporter {
 public:
  BackupReporter(BackupProgress first, ProgressSink sink, Clock clock);
  BackupProgress& progress() { return progress_; }
  // Sets elapsed and the estimate, then hands the progress to the sink.
  void report();
  // The counts of the record into the progress.
  void take_counts(const BackupRecord& r);

 private:
  BackupProgress progress_;
  ProgressSink sink_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  struct Sent {
    BackupState state;
    BackupPhase phase;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Sent> last_sent_;
};

BackupRecord new_record(BackupKind kind, const std::filesystem::path& folder,
                        const std::filesystem::path& library, std::string fingerprint, bool same_volume);

// Keeps the text when the record holds fewer than kMaxProblems.
void push_problem(BackupRecord& record, std::string text);

// missing + mismatched + conflicts + unreadable.
std::uint64_t problem_count(const BackupRecord& r);

// Ends a run: stores the row (its result and id set), closes the progress ("cancelled",
// "done" or "failed" with phase "done", the summary of problems as its error) and
// reports it. A stopped run answers the interrupted error "cancelled" after storing.
Result<BackupRecord> finish_run(sqlite::Connection& conn, std::int64_t job_id, BackupRecord record,
                                BackupReporter& reporter, bool cancelled);

// What the copy and the check of one run work with, once the folder passed its check.
struct RunContext {
  sqlite::Connection& conn;
  std::int64_t job_id;
  std::filesystem::path library;
  std::filesystem::path folder;  // resolved, perhaps not made yet
  const std::atomic<bool>* stop;
  ProgressSink sink;
  Clock clock;
  bool stopped() const { return stop && stop->load(); }
};

struct RunInputs {
  std::int64_t job_id = 0;
  std::string path;  // the folder as the person chose it (absolute, trimmed)
  bool verify = false;
  const std::atomic<bool>* stop = nullptr;
  ProgressSink sink;
  Clock clock = [] { return std::chrono::steady_clock::now(); };
};

// One run: makes the table, finds the library, checks the folder again (a refusal is
// refusal_error of its code), then copies (create) or checks (verify). The record when
// the run reached its end; the interrupted error "cancelled" when stopped (its row is
// stored); any other error when it ended early (no row).
Result<BackupRecord> run_backup(sqlite::Connection& conn, const RunInputs& in);

}  // namespace lu::backup
