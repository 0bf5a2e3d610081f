// The diagnostics report that a person can send to support: version, system, settings,
// a few counts of the current job and the end of the log, with personal paths scrubbed
// and secret-looking settings hidden. Assumes the log's own scrub rule; never writes
// inside a source or the library and never replaces a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/lib.hpp"

namespace lu::app::diag {

struct ReportFacts {
  std::string app_version;
  std::string system;        // "linux <version>" or "linux"
  std::string architecture;  // the build's, as diag::build_architecture gives it
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::pair<std::string, std::string>> counts;
};

// True when a setting of this name must stay out of the report.
bool setting_hidden(std::string_view name);

// The report text (UTF-8, "\n" line ends, ending with "\n").
std::string report_text(const ReportFacts& facts, std::string_view log_tail, const std::optional<std::string>& home);

// The path the report goes to: trimmed, ".txt" appended unless the last component has
// the extension txt (any case); "not_absolute" for an empty or relative path.
std::expected<std::string, std::string> report_path(std::string_view out_path);

// Checks the target, gathers the facts, writes the report; answers the written path
// (resolved: links in the folder part followed)
// or the failure ("not_absolute", "no_folder", "inside_source", "inside_library",
// "exists", the database lock's text, or a database or file error with its code).
std::expected<std::string, CommandError> export_report(shell::Host& host, AppState& state, std::string_view out_path);

// The command export_diagnostics (outPath).
CommandResult export_diagnostics(Call& call);

}  // namespace lu::app::diag
