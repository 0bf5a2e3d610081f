/*
 * Builds a plain-text diagnostics report and writes it to a path the user chose. export_report
 * settles the path, refuses a folder inside one of the job's sources, collects settings and counts
 * under the database lock, then adds the log's end and writes the file. Bad paths, database errors
 * on sources or settings and write errors stop the export, while missing counts or log text only
 * leave the report shorter. Values and log text pass through the scrub in report_text, so new
 * facts belong in ReportFacts and not in the finished text.
 */
#include "src/diag_report.hpp"

#include <algorithm>
#include <tuple>

#include "core/analysis/analysis_state.hpp"
#include "core/store/db.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/diagnostics_log.hpp"
#include "core/store/settings_rows.hpp"
#include "core/scan/scan_totals.hpp"
#include "src/commands/args.hpp"
#include "src/commands/setup.hpp"

namespace lu::app::diag {

namespace fs = std::filesystem;

// Matches a word anywhere in the name, with ASCII letters lowered first: "DeviceName" is hidden,
// and so is "keyboard", because it contains "key". Only the name decides; the value is not looked
// at.
bool setting_hidden(std::string_view name) {
  std::string lower;
  for (char c : name) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const char* word : {"key", "token", "secret", "password", "device", "email"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string report_text(const ReportFacts& facts, std::string_view log_tail, const std::optional<std::string>& home) {
  std::string t =
      "Lumbra diagnostics\n"
      "No photos, file names or folder names are in this report: the home folder is shown as ~ and\n"
      "paths keep only their extension. Read it before you send it.\n\n";
  t += "Created: " + diagnostics::utc_timestamp() + "\n";
  t += "App version: " + facts.app_version + "\n";
  t += "System: " + facts.system + " (" + facts.architecture + ")\n\n[settings]\n";
  for (const auto& [name, value] : facts.settings) {
    if (!setting_hidden(name)) t += name + " = " + diagnostics::scrub(value, home) + "\n";
  }
  t += "\n[counts]\n";
  for (const auto& [name, value] : facts.counts) t += name + " = " + diagnostics::scrub(value, home) + "\n";
  t += "\n[recent log]\n";
  t += diagnostics::scrub(log_tail, home);
  // The heading makes t non-empty, so back() is valid even when the log tail is empty.
  if (t.back() != '\n') t += '\n';
  return t;
}

namespace {

std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool has_txt_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden file and not an extension, so ".txt" counts as having none.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  // Setting bit 0x20 lowers an ASCII capital: 'T' is 0x54 and becomes 0x74, 't'. No bytes but the
  // two cases of each letter pass.
  return ext.size() == 3 && (ext[0] | 0x20) == 't' && (ext[1] | 0x20) == 'x' && (ext[2] | 0x20) == 't';
}

// True when `inner` equals `outer` or lies below it, by whole components.
bool inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    // Comparing components keeps "/data/pics2" out of "/data/pics", which a plain text prefix test
    // would take as inside.
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The target folder is compared in resolved form, so a source reached through a link must be
// resolved too. A source that can't be resolved, for example on an unmounted drive, is compared as
// stored.
fs::path real_or_stored(const std::string& stored) {
  std::error_code ec;
  fs::path real = fs::canonical(stored, ec);
  return ec ? fs::path(stored) : real;
}

// Counts characters, not bytes: 200 two-byte characters keep 400 bytes. The lead byte gives the
// width of each step, so the cut never splits a character; this relies on lossy_utf8 having
// replaced malformed bytes first.
std::string first_chars(const std::string& text, size_t count) {
  std::string valid = lossy_utf8(text);
  size_t i = 0;
  for (size_t n = 0; i < valid.size() && n < count; ++n) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return valid.substr(0, i);
}

// Refuses a folder inside a source of the job (or, once builds exist, the library).
std::expected<void, CommandError> check_folder(AppState& state, const fs::path& folder) {
  // The lock ends with this function, before export_report takes it again to read the facts.
  auto conn = lock_db(state);
  if (!conn) return std::unexpected(conn.error());
  auto sources = db::list_sources(**conn, state.job_id);
  if (!sources) return std::unexpected(CommandError(sources.error()));
  for (const auto& s : *sources) {
    if (inside(folder, real_or_stored(s.path))) return std::unexpected(std::string("inside_source"));
  }
  return {};
}

std::expected<std::vector<std::pair<std::string, std::string>>, CommandError> read_settings(db::Connection& conn) {
  auto rows = settings::all_rows(conn);
  if (!rows) return std::unexpected(CommandError(rows.error()));
  // The analysis's state was a setting of the job before it had a table of its own; the
  // report lists it where it stood, among the job's settings.
  if (auto states = analysis::job_states(conn)) {
    for (const auto& [job, state] : *states) {
      rows->push_back({job, "analysis_state", std::string(analysis::job_state_word(state))});
    }
    // The added rows stand at the end until this sort by job, then key. When the states can't be
    // read, the rows keep the order they came in.
    std::ranges::stable_sort(*rows, {}, [](const settings::SettingRow& r) { return std::tie(r.job_id, r.key); });
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : *rows) {
    // Job 0 marks a setting that belongs to no job and keeps its bare key; "theme" of job 3
    // becomes "job3.theme".
    std::string name = row.job_id == 0 ? row.key : "job" + std::to_string(row.job_id) + "." + row.key;
    out.emplace_back(lossy_utf8(name), first_chars(row.value, 200));
  }
  return out;
}

// Has no failure to return: a query that fails costs only its own lines, so the rest of the report
// can still be sent.
std::vector<std::pair<std::string, std::string>> read_counts(AppState& state, db::Connection& conn) {
  std::vector<std::pair<std::string, std::string>> counts;
  auto sources = db::list_sources(conn, state.job_id);
  // A failed read also shows as 0 here, but then no "source" lines follow.
  counts.emplace_back("sources", sources ? std::to_string(sources->size()) : "0");
  if (sources) {
    for (const auto& s : *sources) {
      // Only the id and kind are given; the source's path stays out of the report.
      counts.emplace_back("source " + std::to_string(s.id) + " kind", std::string(db::source_kind_word(s.kind)));
    }
  }
  if (auto totals = scan::scan_totals(conn, state.job_id)) {
    counts.emplace_back("files scanned", std::to_string(totals->files));
    counts.emplace_back("bytes scanned", std::to_string(totals->bytes_total));
    counts.emplace_back("cloud placeholders (not downloaded)", std::to_string(totals->placeholders));
    counts.emplace_back("unreadable", std::to_string(totals->unreadable));
    counts.emplace_back("skipped", std::to_string(totals->skipped));
    counts.emplace_back("undated", std::to_string(totals->undated));
    for (const auto& [kind, n] : totals->by_kind) counts.emplace_back("kind " + kind, std::to_string(n));
  }
  return counts;
}

}  // namespace

std::expected<std::string, std::string> report_path(std::string_view out_path) {
  if (auto text = check_path_text(out_path); !text) return std::unexpected(text.error());
  // The text check above sees the input before trimming. Blanks at either end are then dropped, so
  // a file name can't end in a space.
  std::string_view trimmed = trim_blanks(out_path);
  if (trimmed.empty() || trimmed.front() != '/') return std::unexpected(std::string("not_absolute"));
  std::string path(trimmed);
  std::string_view last = trimmed;
  while (last.size() > 1 && last.back() == '/') last.remove_suffix(1);
  last = last.substr(last.rfind('/') + 1);
  // "/a/report.TXT" stays as it is, while "/a/v1.2" becomes "/a/v1.2.txt".
  if (!has_txt_extension(last)) path += ".txt";
  return path;
}

std::expected<std::string, CommandError> export_report(shell::Host&, AppState& state, std::string_view out_path) {
  auto path = report_path(out_path);
  if (!path) return std::unexpected(path.error());
  fs::path parent = fs::path(*path).parent_path();
  std::error_code ec;
  // canonical needs an existing folder, so none is created here. It also follows links, so a link
  // that leads into a source is caught by check_folder.
  fs::path folder = parent.empty() ? fs::path() : fs::canonical(parent, ec);
  if (parent.empty() || ec) return std::unexpected(std::string("no_folder"));
  if (auto ok = check_folder(state, folder); !ok) return std::unexpected(ok.error());

  ReportFacts facts;
  {
    // The block frees the database lock before the log is read and the report written, so slow
    // disk work doesn't hold up other commands.
    auto conn = lock_db(state);
    if (!conn) return std::unexpected(conn.error());
    auto settings = read_settings(**conn);
    if (!settings) return std::unexpected(settings.error());
    facts.settings = std::move(*settings);
    facts.counts = read_counts(state, **conn);
  }
  facts.counts.emplace_back("scan running", is_running(state, JobKind::scan) ? "true" : "false");
  facts.app_version = LU_VERSION;
  std::string version = ::lu::diag::system_version();
  facts.system = version.empty() ? "linux" : "linux " + version;
  facts.architecture = ::lu::diag::build_architecture();
  // Stays empty when no log sink is set or no log folder is found; the report is then written with
  // an empty log section.
  std::string tail;
  if (diagnostics::sink_is_set()) {
    if (auto logs = commands::log_folder()) tail = diagnostics::read_log_tail(*logs);
  }
  auto home = diagnostics::home_dir();
  auto written = diagnostics::write_report_file(*path, report_text(facts, tail, home));
  if (!written) {
    // An existing file gets the fixed word "exists"; other write errors keep their own text and
    // code.
    if (written.error().kind == ErrorKind::already_exists) return std::unexpected(std::string("exists"));
    return std::unexpected(CommandError(written.error()));
  }
  // Logged after the tail was read, so this entry can show up only in a later report. It leaves
  // out the path, since the log itself goes into reports.
  diagnostics::log("INFO", "diagnostics exported");
  return written->string();  // the resolved path: where the file really is
}

CommandResult export_diagnostics(Call& call) {
  auto written = export_report(call.host, call.state, call.args.get<std::string>("outPath"));
  if (!written) return std::unexpected(written.error());
  return Json(*written);
}

}  // namespace lu::app::diag
