/*
 * Holds the table that ties each Event to the name the page listens for and the type of its
 * payload. Sending goes from value to row by direct indexing, and lookup by name scans the rows.
 * The indexing relies on the table's order and length, which are checked at compile time.
 */
#include "src/contract/events.hpp"

namespace lu::contract {

namespace {

constexpr EventDecl kEvents[] = {
    {Event::scan_progress, "scan-progress", "ScanProgress"},
    {Event::scan_done, "scan-done", "ScanSummary"},
    {Event::scan_error, "scan-error", "string"},
    {Event::analysis_progress, "analysis-progress", "AnalysisProgress"},
    {Event::analysis_done, "analysis-done", "AnalysisSummary"},
    {Event::analysis_cancelled, "analysis-cancelled", "string"},
    {Event::analysis_error, "analysis-error", "string"},
    {Event::thumb_progress, "thumb-progress", "ThumbProgress"},
    {Event::thumb_error, "thumb-error", "string"},
    {Event::apply_progress, "apply-progress", "ApplyProgress"},
    {Event::apply_error, "apply-error", "string"},
    {Event::backup_progress, "backup-progress", "BackupProgress"},
    {Event::backup_done, "backup-done", "BackupDone"},
    {Event::gate_changed, "gate-changed", "null"},
    {Event::ai_names_progress, "ai-names-progress", "AiNamesProgress"},
    {Event::ai_names_done, "ai-names-done", "AiNamesDone"},
    {Event::ai_names_error, "ai-names-error", "AiNamesError"},
    {Event::update_progress, "update-progress", "UpdateProgress"},
};

// The table is indexed by Event: each row sits at its own value.
constexpr bool in_order() {
  // With scan_done in row 0, its value 1 would differ from index 0 and the build would stop.
  for (std::size_t i = 0; i < std::size(kEvents); ++i) {
    if (static_cast<std::size_t>(kEvents[i].id) != i) return false;
  }
  return true;
}
static_assert(in_order(), "kEvents lists the events in the order of enum Event");
// update_progress is the last value, 17, so 18 rows are needed. An event added after it must
// replace it here.
static_assert(std::size(kEvents) == static_cast<std::size_t>(Event::update_progress) + 1, "every Event has a row");

}  // namespace

std::span<const EventDecl> events() { return kEvents; }

// No bounds check: e must be a declared Event.
const EventDecl& event(Event e) { return kEvents[static_cast<std::size_t>(e)]; }

const EventDecl* find_event(std::string_view name) {
  for (const EventDecl& e : kEvents) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace lu::contract
