// The command table: one line per command (name, mode, body). A command joins the table
// when its body exists; until then its name is unknown.
#include "src/commands/misc.hpp"
#include "src/commands/review.hpp"
#include "src/commands/scan.hpp"
#include "src/commands/sources.hpp"
#include "src/commands/support.hpp"
#include "src/diag_report.hpp"
#include "src/lib.hpp"

namespace lu::app {

namespace {

constexpr CommandEntry kCommands[] = {
    {"add_source", Mode::sync, commands::add_source},
    {"list_sources", Mode::sync, commands::list_sources},
    {"scan_running", Mode::sync, commands::scan_running},
    {"start_scan", Mode::sync, commands::start_scan},
    {"cancel_scan", Mode::sync, commands::cancel_scan},
    {"scan_summary", Mode::sync, commands::scan_summary},
    {"analysis_running", Mode::sync, commands::analysis_running},
    {"save_decision", Mode::sync, commands::save_decision},
    {"clear_decision", Mode::sync, commands::clear_decision},
    {"merge_plan", Mode::sync, commands::merge_plan},
    {"attributions", Mode::sync, commands::attributions},
    {"app_prefs", Mode::sync, commands::app_prefs},
    {"set_onboarded", Mode::sync, commands::set_onboarded},
    {"log_ui", Mode::sync, commands::log_ui},
    {"open_url", Mode::sync, commands::open_url},
    {"reveal_in_finder", Mode::async, commands::reveal_in_finder},
    {"export_diagnostics", Mode::async, diag::export_diagnostics},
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
