// The command table: the body of each built command, bound to the name of its
// declaration in src/contract/ (which holds its mode, arguments and answer). A declared
// command joins the table when its body exists; until then its name is unknown.
#include <vector>

#include "src/commands/ai_names.hpp"
#include "src/commands/analysis.hpp"
#include "src/commands/backup.hpp"
#include "src/commands/build.hpp"
#include "src/commands/cards.hpp"
#include "src/commands/cloud.hpp"
#include "src/commands/dates.hpp"
#include "src/commands/games.hpp"
#include "src/commands/misc.hpp"
#include "src/commands/organize.hpp"
#include "src/commands/review.hpp"
#include "src/commands/scan.hpp"
#include "src/commands/sources.hpp"
#include "src/commands/support.hpp"
#include "src/commands/thumbs.hpp"
#include "src/commands/verify.hpp"
#include "src/contract/contract.hpp"
#include "src/diag_report.hpp"
#include "src/lib.hpp"

namespace lu::app {

namespace {

// The text on the left is the name callers use, and the function on the right may be called
// otherwise: start_thumbnails runs start_thumbnails_command, certificate runs certificate_command,
// and export_diagnostics comes from diag. The order here carries into command_table, since the
// rows are joined one after the other. A new command needs a row here as well as a declaration of
// the same name.
constexpr CommandBinding kBindings[] = {
    {"add_source", commands::add_source},
    {"list_sources", commands::list_sources},
    {"scan_running", commands::scan_running},
    {"start_scan", commands::start_scan},
    {"cancel_scan", commands::cancel_scan},
    {"scan_summary", commands::scan_summary},
    {"start_analysis", commands::start_analysis},
    {"cancel_analysis", commands::cancel_analysis},
    {"analysis_running", commands::analysis_running},
    {"analysis_counts", commands::analysis_counts},
    {"analysis_groups", commands::analysis_groups},
    {"start_thumbnails", commands::start_thumbnails_command},
    {"review_groups", commands::review_groups},
    {"save_decision", commands::save_decision},
    {"clear_decision", commands::clear_decision},
    {"merge_plan", commands::merge_plan},
    {"class_rule", commands::class_rule},
    {"apply_to_all", commands::apply_to_all},
    {"undo_apply_to_all", commands::undo_apply_to_all},
    {"game_twins", commands::game_twins},
    {"game_photos", commands::game_photos},
    {"game_feedback", commands::game_feedback},
    {"game_suggest_year", commands::game_suggest_year},
    {"attributions", commands::attributions},
    {"app_prefs", commands::app_prefs},
    {"set_onboarded", commands::set_onboarded},
    {"log_ui", commands::log_ui},
    {"open_url", commands::open_url},
    {"reveal_in_finder", commands::reveal_in_finder},
    {"export_diagnostics", diag::export_diagnostics},
    {"ai_names_status", commands::ai_names_status},
    {"ai_names_set_enabled", commands::ai_names_set_enabled},
    {"ai_names_run", commands::ai_names_run},
    {"ai_names_cancel", commands::ai_names_cancel},
    {"ai_names_suggestions", commands::ai_names_suggestions},
    {"ai_names_decide", commands::ai_names_decide},
    {"organize_plan", commands::organize_plan},
    {"organize_rename_event", commands::organize_rename_event},
    {"organize_set_layout", commands::organize_set_layout},
    {"plan_space", commands::plan_space},
    {"set_library", commands::set_library},
    {"apply_summary", commands::apply_summary},
    {"start_apply", commands::start_apply},
    {"pause_apply", commands::pause_apply},
    {"apply_status", commands::apply_status},
    {"apply_receipt", commands::apply_receipt},
    {"open_library", commands::open_library},
    {"manifest_path", commands::manifest_path},
    {"open_manifest", commands::open_manifest},
    {"run_verify", commands::run_verify},
    {"dates_summary", commands::dates_summary},
    {"clock_offset_decide", commands::clock_offset_decide},
    {"date_suggestion_decide", commands::date_suggestion_decide},
    {"date_folder", commands::date_folder},
    {"render_card", commands::render_card},
    {"save_card", commands::save_card},
    {"copy_card", commands::copy_card},
    {"share_card", commands::share_card},
    {"life_map", commands::life_map},
    {"world_outline", commands::world_outline},
    {"storage_plans", commands::storage_plans},
    {"savings", commands::savings},
    {"certificate", commands::certificate_command},
    {"gate_status", commands::gate_status},
    {"source_gate", commands::source_gate},
    {"cloud_proof", commands::cloud_proof},
    {"cloud_only_items", commands::cloud_only_items},
    {"backup_check_target", commands::backup_check_target},
    {"start_backup", commands::start_backup},
    {"start_backup_verify", commands::start_backup_verify},
    {"cancel_backup", commands::cancel_backup},
    {"backup_status", commands::backup_status},
    {"backup_records", commands::backup_records},
};

// Each binding with its declaration; a name without one is left out (a test fails on it).
std::vector<CommandEntry> join_declarations() {
  std::vector<CommandEntry> out;
  for (const CommandBinding& b : kBindings) {
    // The lookup goes from binding to declaration, so a declaration without a binding does not
    // show up in the result either.
    if (const contract::CommandDecl* decl = contract::find_command(b.name)) {
      // Only the body comes from the binding. Even the name is taken from the declaration, so the
      // fields that describe a command share one origin and cannot drift apart.
      out.push_back({decl->name, decl->mode, b.body, decl->args, decl->answer});
    }
  }
  return out;
}

}  // namespace

// The raw rows, before the join. A name without a declaration is still here but absent from
// command_table, so comparing the two shows what was dropped.
std::span<const CommandBinding> command_bindings() { return kBindings; }

std::span<const CommandEntry> command_table() {
  // Built on the first call; C++ makes that initialisation run once even when threads arrive
  // together. The vector is constant afterwards, so it never reallocates, and the span and
  // pointers into it stay valid.
  static const std::vector<CommandEntry> table = join_declarations();
  return table;
}

// Looks up a command by exact, case-sensitive name. Null covers three cases alike: a length out of
// bounds, a name without a binding, and a bound name without a declaration.
const CommandEntry* find_command(std::string_view name) {
  // Both limits are inclusive. They apply to lookups only, so a binding with a name outside them
  // would sit in the table but never be found here.
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  for (const CommandEntry& entry : command_table()) {
    // The address points into the static table, not into a copy, so callers may hold it. With two
    // equal names the earlier row wins.
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace lu::app
