// The kinds of long job, declared once as data: for each kind its slot, thread, final
// events, what its start answers while it already runs and which job it starts next;
// and one symmetric table of the kinds that may not run together, with what each start
// answers while the other runs. JobStart (state.hpp) and the job runner read these
// tables; a new kind is one entry in each table that concerns it, plus its body.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/commands/command_error.hpp"
#include "src/contract/events.hpp"

namespace lu::shell {
class Host;
}

namespace lu::app {

struct AppState;

// Kinds of long job, in the program's one lock order: slot locks in this order, then
// the database lock, then at most one small-record lock (under which nothing else is
// taken). A start holds the slots it tests that come before its own, then its own, and
// probes later slots one at a time while holding its own.
enum class JobKind : int { scan = 0, analysis, thumbs, apply, ai_names, backup };
inline constexpr std::size_t kJobKinds = 6;

constexpr std::size_t kind_index(JobKind kind) { return static_cast<std::size_t>(kind); }

// How a job starts a kind that follows it: success, or the refusal's text. Only a kind
// that some other kind names as its next needs one.
using ChainStart = std::expected<void, CommandError> (*)(shell::Host& host, AppState& state);

// The job a kind starts after its final event when its body asks for it, and the event
// that carries the refusal or failure of that start (its payload: the text).
struct JobNext {
  JobKind kind;
  contract::Event refusal_event;
};

struct JobKindInfo {
  JobKind kind;
  std::string_view name;  // for people: logs and panics
  std::string_view thread;
  // The events a body may end with; the runner sends the one it answers after emptying
  // the slot. A kind whose run may end well without an event of its own says so.
  std::vector<contract::Event> final_events;
  bool may_end_without_event = false;
  // The slot is emptied after the final event instead of before it: a start refused as
  // busy always meets a job whose final event is still to come, never one that has
  // already answered.
  bool slot_after_event = false;
  // What a start answers while the kind's own job already runs; none: the start does
  // nothing and succeeds.
  std::optional<std::string_view> busy;
  std::optional<JobNext> next;
  ChainStart chain_start = nullptr;
};

// Every kind, in kind order (job_table()[kind_index(k)].kind == k).
std::span<const JobKindInfo> job_table();
const JobKindInfo& job_info(JobKind kind);

// Two kinds that may not run together. The pair is the rule: each start refuses while
// the other runs, each with its own text.
struct JobConflict {
  JobKind a;
  JobKind b;
  std::string_view a_refusal;  // what a's start answers while b runs
  std::string_view b_refusal;  // what b's start answers while a runs
};

inline constexpr std::string_view kLibraryBeingBuilt = "The library is being built. Pause it first.";
inline constexpr std::string_view kWaitForScanAndComparison = "Wait for the scan and the comparison to finish.";
inline constexpr std::string_view kBackupStillRunning = "The backup is still running. Wait for it or cancel it.";

// The order of the rows is the order in which a start tests the others: a scan tests
// the analysis, the build, then the backup; an analysis the scan, the build, then the
// backup; a build the scan, the analysis, then the backup; a backup the build, the
// scan, then the analysis. Thumbnails and AI names conflict with nothing.
inline constexpr std::array<JobConflict, 6> kJobConflicts{{
    // The analysis reads the file records and hashes the scan is rewriting.
    {JobKind::scan, JobKind::analysis,
     "The photos are still being compared. Wait for it to finish or cancel it.", "Wait for the scan to finish."},
    // The build places files by the records and ledger the scan is rewriting, and a
    // read-once scan stages its copies in the library the build is writing.
    {JobKind::scan, JobKind::apply, kLibraryBeingBuilt, kWaitForScanAndComparison},
    // The build places the keepers and sets aside the copies the analysis is deciding.
    {JobKind::analysis, JobKind::apply, kLibraryBeingBuilt, kWaitForScanAndComparison},
    // The backup copies and proves the library the build is writing.
    {JobKind::apply, JobKind::backup, "backup_running", "busy"},
    // A backup proves the library of a settled job; the scan is rewriting the records
    // the library is built from, and a read-once scan stages copies inside it.
    {JobKind::scan, JobKind::backup, kBackupStillRunning, "busy"},
    // A backup proves the library of a settled job; the analysis is rewriting the groups
    // and keepers the library is built from.
    {JobKind::analysis, JobKind::backup, kBackupStillRunning, "busy"},
}};

// A start holds its own slot while it probes the others: a kind paired with itself
// would wait on its own lock.
static_assert([] {
  for (const JobConflict& c : kJobConflicts) {
    if (c.a == c.b) return false;
  }
  return true;
}());

// The kinds a start of `kind` tests, each with what that start answers while it runs,
// in the table's order.
struct KindConflict {
  JobKind other;
  std::string_view refusal;
};
std::vector<KindConflict> conflicts_of(JobKind kind);

}  // namespace lu::app
