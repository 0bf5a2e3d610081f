/*
 * Holds the job kinds as fixed rows and answers lookups on them. A row's next and chain_start link
 * the kinds into a chain, from scan to analysis to thumbnails, where each link is followed only if
 * the finished body asks. conflicts_of turns the table of pairs into the list that one kind's
 * start has to test.
 */
#include "src/commands/jobs.hpp"

#include "core/base/diag_panic.hpp"
#include "src/commands/analysis.hpp"
#include "src/commands/thumbs.hpp"

namespace lu::app {

namespace {

using contract::Event;

// Gives the thumbnails' start the plain function shape that chain_start stores.
std::expected<void, CommandError> chain_thumbs(shell::Host& host, AppState& state) {
  return commands::start_thumbnails(host, state);
}

// Built on first use, so no other start-up code meets it half made.
const std::array<JobKindInfo, kJobKinds>& table() {
  // Rows must stand in JobKind order, scan at 0 to backup at 5, because job_info uses the kind as
  // index. The array lives until the program ends, so references and spans to it may be kept.
  static const std::array<JobKindInfo, kJobKinds> kinds{{
      {.kind = JobKind::scan,
       .name = "scan",
       .thread = "scan",
       .final_events = {Event::scan_done, Event::scan_error},
       .busy = "A scan is already running.",
       // Only after a scan that completed: the body says so.
       .next = JobNext{JobKind::analysis, Event::analysis_error}},
      {.kind = JobKind::analysis,
       .name = "analysis",
       .thread = "analysis",
       .final_events = {Event::analysis_done, Event::analysis_cancelled, Event::analysis_error},
       .busy = "The photos are already being compared.",
       .next = JobNext{JobKind::thumbs, Event::thumb_error},
       .chain_start = commands::spawn_analysis},
      {.kind = JobKind::thumbs,
       .name = "thumbnails",
       .thread = "thumb-pregen",
       .final_events = {Event::thumb_error},
       .may_end_without_event = true,
       .busy = std::nullopt,
       .chain_start = chain_thumbs},
      // A build that ends well or pauses says so in its last "apply-progress".
      {.kind = JobKind::apply,
       .name = "build",
       .thread = "apply",
       .final_events = {Event::apply_error},
       .may_end_without_event = true,
       .busy = std::nullopt},
      {.kind = JobKind::ai_names,
       .name = "AI names",
       .thread = "ai-names",
       .final_events = {Event::ai_names_done, Event::ai_names_error},
       .slot_after_event = true,
       .busy = "ai_running: AI folder names are already running"},
      {.kind = JobKind::backup,
       .name = "backup",
       .thread = "backup",
       .final_events = {Event::backup_done},
       .busy = "backup_running"},
  }};
  return kinds;
}

}  // namespace

std::span<const JobKindInfo> job_table() { return table(); }

const JobKindInfo& job_info(JobKind kind) {
  // at() throws on a kind outside the table instead of reading past its end.
  const JobKindInfo& info = table().at(kind_index(kind));
  LU_ASSERT(info.kind == kind);  // the table lists the kinds in kind order
  return info;
}

std::vector<KindConflict> conflicts_of(JobKind kind) {
  std::vector<KindConflict> out;
  for (const JobConflict& c : kJobConflicts) {
    // A kind may stand on either side of a pair, and takes the refusal of its own side. For apply
    // this gives scan and analysis, both with kWaitForScanAndComparison, then backup with
    // "backup_running"; for thumbs the list is empty. No row adds two entries, as a kind is never
    // paired with itself.
    if (c.a == kind) out.push_back({c.b, c.a_refusal});
    if (c.b == kind) out.push_back({c.a, c.b_refusal});
  }
  return out;
}

}  // namespace lu::app
