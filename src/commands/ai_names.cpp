/*
 * Carries the commands that switch AI naming of events on and off, start and cancel a run, and
 * list or decide its suggestions. The switch and an optional tool path are stored in the settings
 * under the job id and read afresh when needed. ai_names_run checks them, then hands a RunContext
 * to a job, which opens its own database connection and reports through progress events and a
 * final done or error event.
 */
#include "src/commands/ai_names.hpp"

#include "core/ai_names/ai_names_run.hpp"
#include "core/ai_names/ai_names_suggest.hpp"
#include "core/base/text.hpp"
#include "core/store/db.hpp"
#include "core/store/settings.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/organize.hpp"

namespace lu::app::commands {

namespace {

constexpr const char* kEnabledKey = "ai_names.enabled";
constexpr const char* kCliPathKey = "ai_names.cli_path";
constexpr std::string_view kCliMissing = "cli_missing: the claude command line tool was not found";

struct FeatureSettings {
  bool enabled = false;
  std::optional<std::string> cli_path;  // none when unset or blank
};

// Blank text counts as unset, so find_cli gets none instead of a path of spaces.
std::optional<std::string> explicit_path(std::optional<std::string> stored) {
  if (!stored || text::trim_white_space(*stored).empty()) return std::nullopt;
  return stored;  // tested as stored, untrimmed
}

// An engine failure as a command's: a refusal keeps the code its text names, a
// database or system failure its kind's; either way one ERROR line.
CommandError engine_error(const Error& e) {
  // The kind alone does not decide: an invalid_input error that carries a database failure is
  // still reported by its kind.
  return e.kind == ErrorKind::invalid_input && !e.database ? error_text(std::string_view(e.text)) : error_text(e);
}

std::expected<Json, CommandError> build_status(AppState& state) {
  FeatureSettings f;
  {
    auto db = lock_db(state);
    if (!db) return std::unexpected(db.error());
    auto enabled = settings::get(**db, state.job_id, kEnabledKey);
    if (!enabled) return std::unexpected(error_text(enabled.error()));
    // Both a missing setting and anything but "1" mean off, so the feature starts disabled.
    f.enabled = *enabled && **enabled == "1";
    auto path = settings::get(**db, state.job_id, kCliPathKey);
    if (!path) return std::unexpected(error_text(path.error()));
    f.cli_path = explicit_path(*path);
  }
  // The block above lets go of the database before the tool is looked up and asked for its
  // version.
  auto found = ai_names::find_cli(f.cli_path);
  std::optional<std::string> version = found ? ai_names::cli_version(*found) : std::nullopt;
  records::AiNamesStatus status{f.enabled, found.has_value(), std::nullopt, std::move(version)};
  if (found) status.cli_path = path_text(*found);
  return page_json(status);
}

// What the "ai-names" thread takes along.
struct RunContext {
  // Copies instead of a reference to AppState, so the job does not read shared state while
  // commands run.
  guard::WritableRoots data_roots;
  std::filesystem::path db_path;
  guard::WritableRoots thumb_roots;
  std::int64_t job_id = 0;
  ai_names::CliSettings cli;
};

JobEnd run_failed(const std::string& message) {
  const std::string code = run_error_code(message);
  return JobEnd{Event::ai_names_error, page_json(records::AiNamesError{code, message}), {}, {}};
}

JobEnd run_ai_names_job(const RunContext& ctx, const std::atomic<bool>& stop, JobEmitter& emitter) {
  // A connection of the job's own, so a long run does not hold the one that commands lock.
  auto conn = db::open_job_db(ctx.data_roots, ctx.db_path);
  if (!conn) return run_failed(conn.error().text);
  auto sink = [&emitter](const ai_names::AiNamesProgress& p) { emitter.emit(Event::ai_names_progress, page_json(p)); };
  auto done = ai_names::name_events(*conn, ctx.job_id, ctx.cli, ctx.thumb_roots, sink, stop);
  if (!done) return run_failed(done.error().text);
  return JobEnd{Event::ai_names_done, page_json(*done), {}, {}};
}

}  // namespace

// The code is the text before the first colon, if it has no space. "cli_missing: not found" gives
// cli_missing; "disk full: retry" has a space before the colon and gives error, as does text
// without a colon.
std::string run_error_code(std::string_view message) {
  std::size_t colon = message.find(':');
  if (colon == std::string_view::npos) return "error";
  std::string_view head = message.substr(0, colon);
  if (head.find(' ') != std::string_view::npos) return "error";
  return std::string(head);
}

CommandResult ai_names_status(Call& call) { return build_status(call.state); }

CommandResult ai_names_set_enabled(Call& call) {
  const bool enabled = call.args.get<bool>("enabled");
  {
    auto db = lock_db(call.state);
    if (!db) return std::unexpected(db.error());
    if (auto st = settings::set(**db, call.state.job_id, kEnabledKey, enabled ? "1" : "0"); !st) {
      return std::unexpected(error_text(st.error()));
    }
  }
  // build_status locks the database itself, so the lock taken above must be gone by now.
  return build_status(call.state);
}

CommandResult ai_names_run(Call& call) {
  AppState& state = call.state;
  std::filesystem::path cli;
  {
    auto db = lock_db(state);
    if (!db) return std::unexpected(db.error());
    auto enabled = settings::get(**db, state.job_id, kEnabledKey);
    if (!enabled) return std::unexpected(error_text(enabled.error()));
    // Checked before the tool is looked up, so a disabled feature is reported as such even where
    // no tool is installed.
    if (!*enabled || **enabled != "1") return std::unexpected(CommandError(std::string(ai_names::kDisabled)));
    auto path = settings::get(**db, state.job_id, kCliPathKey);
    if (!path) return std::unexpected(error_text("cli_failed: " + path.error().text));
    auto found = ai_names::find_cli(explicit_path(*path));
    if (!found) return std::unexpected(error_text(kCliMissing));
    cli = *found;
  }
  // Begun only after the checks above, so a refused run has not begun a job.
  auto start = JobStart::begin(state, JobKind::ai_names);
  if (!start) return std::unexpected(CommandError(start.error().text));
  RunContext ctx{state.data_roots, state.db_path, state.thumb_roots, state.job_id,
                 ai_names::CliSettings{cli, ai_names::kRunTimeout}};
  // The lambda takes ctx by value, because the local one is gone once this function returns.
  auto started = launch_job(call.host, state, std::move(*start), std::make_shared<JobRun>(),
                            [ctx](const std::atomic<bool>& stop, JobEmitter& emitter) {
                              return run_ai_names_job(ctx, stop, emitter);
                            });
  if (!started) return std::unexpected(started.error());
  // Null means started, not finished; the outcome arrives as an event.
  return Json(nullptr);
}

CommandResult ai_names_cancel(Call& call) { return Json(raise_stop(call.state.slot(JobKind::ai_names))); }

CommandResult ai_names_suggestions(Call& call) {
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  auto list = ai_names::list_suggestions(**db, call.state.job_id);
  if (!list) return std::unexpected(error_text(list.error()));
  return page_json(*list);
}

CommandResult ai_names_decide(Call& call) {
  const std::string& key = call.args.get<std::string>("eventKey");
  const std::string& word = call.args.get<std::string>("action");
  // Any word but accept or edit becomes reject.
  const ai_names::Action action = word == "accept" ? ai_names::Action::accept
                                  : word == "edit" ? ai_names::Action::edit
                                                   : ai_names::Action::reject;
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  auto list = ai_names::decide(**db, call.state.job_id, key, action, call.args.get_optional<std::string>("name"));
  if (!list) return std::unexpected(engine_error(list.error()));
  return page_json(*list);
}

}  // namespace lu::app::commands
