// The command table: one declaration per command (name, mode, body, arguments, answer).
// A command joins the table when its body exists; until then its name is unknown.
#include "src/commands/analysis.hpp"
#include "src/commands/games.hpp"
#include "src/commands/misc.hpp"
#include "src/commands/review.hpp"
#include "src/commands/scan.hpp"
#include "src/commands/sources.hpp"
#include "src/commands/support.hpp"
#include "src/commands/thumbs.hpp"
#include "src/diag_report.hpp"
#include "src/lib.hpp"

namespace lu::app {

namespace {

using enum ArgType;

constexpr ArgDecl kAddSource[] = {arg("path", text), optional_arg("kind", text)};

constexpr ArgDecl kDecisionFields[] = {arg("group_id", i64), optional_arg("keeper_file_id", i64),
                                       optional_arg("saved_file_ids", i64_list)};
constexpr RecordDecl kDecision{"Decision", kDecisionFields};
constexpr ArgDecl kSaveDecision[] = {record_arg("decision", kDecision)};
constexpr ArgDecl kClearDecision[] = {arg("groupId", i64)};
constexpr ArgDecl kMergePlan[] = {arg("keeperFileId", i64)};
constexpr ArgDecl kReviewGroups[] = {arg("class", text), arg("offset", u64), arg("limit", u64)};
constexpr ArgDecl kAnalysisGroups[] = {arg("class", text), arg("offset", u64), arg("limit", u64)};
constexpr ArgDecl kReviewClass[] = {arg("class", text)};
constexpr ArgDecl kGameTwins[] = {arg("count", u32)};
constexpr ArgDecl kGamePhotos[] = {arg("dated", u32), arg("undated", u32)};
constexpr ArgDecl kGameFeedback[] = {arg("groupId", i64), arg("kind", text)};
constexpr ArgDecl kGameSuggestYear[] = {arg("fileId", i64), arg("year", i32)};
constexpr ArgDecl kExportDiagnostics[] = {arg("outPath", text)};
constexpr ArgDecl kSetOnboarded[] = {arg("done", boolean)};
constexpr ArgDecl kLogUi[] = {arg("level", text), arg("message", text)};
constexpr ArgDecl kOpenUrl[] = {arg("url", text)};
constexpr ArgDecl kRevealInFinder[] = {arg("path", text)};

constexpr CommandEntry kCommands[] = {
    {"add_source", Mode::sync, commands::add_source, kAddSource, "SourceEntry[]"},
    {"list_sources", Mode::sync, commands::list_sources, {}, "SourceEntry[]"},
    {"scan_running", Mode::sync, commands::scan_running, {}, "boolean"},
    {"start_scan", Mode::sync, commands::start_scan, {}, "null"},
    {"cancel_scan", Mode::sync, commands::cancel_scan, {}, "boolean"},
    {"scan_summary", Mode::sync, commands::scan_summary, {}, "ScanSummary | null"},
    {"start_analysis", Mode::sync, commands::start_analysis, {}, "null"},
    {"cancel_analysis", Mode::sync, commands::cancel_analysis, {}, "boolean"},
    {"analysis_running", Mode::sync, commands::analysis_running, {}, "boolean"},
    {"analysis_counts", Mode::sync, commands::analysis_counts, {}, "AnalysisCounts | null"},
    {"analysis_groups", Mode::sync, commands::analysis_groups, kAnalysisGroups, "AnalysisGroup[]"},
    {"start_thumbnails", Mode::sync, commands::start_thumbnails_command, {}, "null"},
    {"review_groups", Mode::sync, commands::review_groups, kReviewGroups, "ReviewGroup[]"},
    {"save_decision", Mode::sync, commands::save_decision, kSaveDecision, "null"},
    {"clear_decision", Mode::sync, commands::clear_decision, kClearDecision, "null"},
    {"merge_plan", Mode::sync, commands::merge_plan, kMergePlan, "MergePlan | null"},
    {"class_rule", Mode::sync, commands::class_rule, kReviewClass, "ClassRule"},
    {"apply_to_all", Mode::sync, commands::apply_to_all, kReviewClass, "number"},
    {"game_twins", Mode::async, commands::game_twins, kGameTwins, "TwinPair[]"},
    {"game_photos", Mode::async, commands::game_photos, kGamePhotos, "GamePhotos"},
    {"game_feedback", Mode::async, commands::game_feedback, kGameFeedback, "null"},
    {"game_suggest_year", Mode::async, commands::game_suggest_year, kGameSuggestYear, "null"},
    {"attributions", Mode::sync, commands::attributions, {}, "string[]"},
    {"app_prefs", Mode::sync, commands::app_prefs, {}, "AppPrefs"},
    {"set_onboarded", Mode::sync, commands::set_onboarded, kSetOnboarded, "null"},
    {"log_ui", Mode::sync, commands::log_ui, kLogUi, "null"},
    {"open_url", Mode::sync, commands::open_url, kOpenUrl, "null"},
    {"reveal_in_finder", Mode::async, commands::reveal_in_finder, kRevealInFinder, "null"},
    {"export_diagnostics", Mode::async, diag::export_diagnostics, kExportDiagnostics, "string"},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  for (const CommandEntry& entry : kCommands) {
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace lu::app
