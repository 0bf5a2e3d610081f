/*
 * Starts, pauses and reports the library build, and chooses, measures and opens the folder it
 * writes to. A start claims the job slot, makes sure a library is set and hands apply_job to a
 * thread. That thread leaves its newest progress in state.apply_status, which the status command
 * prefers while the slot is running; otherwise it reads the stored status. Several commands copy
 * what they need out of the database and let its lock go before they touch the disk or start the
 * thread.
 */
#include "src/commands/build.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/base/text.hpp"
#include "core/build/apply_progress.hpp"
#include "core/build/apply_receipt.hpp"
#include "core/build/apply_run.hpp"
#include "core/build/apply_space.hpp"
#include "core/build/apply_summary.hpp"
#include "core/build/apply_target.hpp"
#include "core/store/diagnostics_log.hpp"
#include "core/store/guard_reveal.hpp"
#include "core/store/settings.hpp"
#include "shell/opener.hpp"
#include "src/commands/args.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/library.hpp"

namespace lu::app::commands {
namespace fs = std::filesystem;

namespace {

// A bare code, while the two below it are whole sentences. manifest_path uses none of them and
// answers null in the same cases.
inline constexpr const char* kNoLibraryCode = "no_library";
inline constexpr const char* kLibraryMissing = "The library folder does not exist yet.";
inline constexpr const char* kNoManifest = "The manifest isn't written yet.";

// The job's library folder for the commands that open it.
std::expected<fs::path, CommandError> chosen_library(AppState& state) {
  // The lock ends with this function, so callers look at and open the folder without holding the
  // database.
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  auto library = apply::library_path(**db, state.job_id);
  if (!library) return std::unexpected(error_text(library.error()));
  // The outer result carries a database failure, the inner optional a folder that was never
  // chosen.
  if (!*library) return std::unexpected(kNoLibraryCode);
  return fs::path(**library);
}

// stat follows symbolic links, so a link to a folder counts as a folder. The mask drops the
// permission bits before comparing, and a path that cannot be looked up is simply false.
bool is_kind(const fs::path& p, mode_t kind) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Whether the folder, resolved (links of its existing part followed), lies in or around
// a root of the data folder. A path that is not absolute, or cannot be resolved at all,
// is left to the target check, which refuses it.
bool touches_data_folder(const AppState& state, std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  auto resolved = apply::resolve_target(fs::path(std::string(path)));
  if (!resolved) return false;
  for (const fs::path& root : state.data_roots.roots) {
    // Both directions count: with a root /d/app, a library at /d/app/x lies in it and one at /d
    // lies around it.
    if (apply::path_within(resolved->first, root) || apply::path_within(root, resolved->first)) return true;
  }
  return false;
}

}  // namespace

JobBody apply_job(apply::JobInputs inputs, apply::ApplyTracker::Clock clock) {
  // Inputs and clock are moved into the closure because it runs on the job's thread, after
  // start_apply has returned.
  return [in = std::move(inputs), clock = std::move(clock)](const std::atomic<bool>& stop, JobEmitter& out) {
    // The shared pointer keeps the state alive for this run and for before_event, which copies it.
    // Without a state the build still runs and only the live status goes unwritten.
    std::shared_ptr<AppState> state = out.host().states().get<AppState>();
    // Each report replaces the live status, but only those with `send` become events, so
    // apply_status can be ahead of the last event the page received.
    auto sink = [&state, &out](const apply::ApplyProgress& p, bool send) {
      if (state) write_record(state->apply_status, std::optional<apply::ApplyProgress>(p));
      if (send) out.emit(Event::apply_progress, page_json(p));
    };
    apply::JobOutcome outcome = apply::run_job(in, clock, sink, stop);
    JobEnd end;
    bool failed = outcome.end == apply::JobOutcome::End::error;
    // Writing an empty optional clears the live status, so later questions fall back to the stored
    // one. The message is captured by copy because outcome is a local of this body.
    end.before_event = [state, failed, message = outcome.message] {
      if (state) write_record(state->apply_status, std::optional<apply::ApplyProgress>());
      if (failed) diagnostics::log("ERROR", "apply: " + message);
    };
    // Any outcome but an error leaves event and payload at JobEnd's defaults.
    if (failed) {
      end.event = Event::apply_error;
      end.payload = Json(outcome.message);
    }
    return end;
  };
}

CommandResult start_apply(Call& call) {
  // The slot is asked before the database, so its refusal decides the answer first. A quiet
  // refusal comes back as null, the same answer as a fresh start.
  auto start = JobStart::begin(call.state, JobKind::apply);
  if (!start) {
    if (start.error().quiet) return Json(nullptr);
    return std::unexpected(start.error().text);
  }
  {
    auto db = lock_db(call.state);
    if (!db) return std::unexpected(db.error());
    auto library = apply::library_path(**db, call.state.job_id);
    if (!library) return std::unexpected(error_text(library.error()));
    // Only the presence of a library matters here; the job takes its inputs from job_ref, not from
    // this path.
    if (!*library) return std::unexpected(kNoLibraryCode);
  }  // the shared connection is released before the slot is filled
  apply::JobInputs inputs = call.state.job_ref();
  auto started = launch_job(call.host, call.state, std::move(*start), std::make_shared<JobRun>(),
                            apply_job(std::move(inputs)));
  if (!started) return std::unexpected(started.error());
  return Json(nullptr);
}

CommandResult pause_apply(Call& call) { return Json(raise_stop(call.state.slot(JobKind::apply))); }

CommandResult apply_status(Call& call) {
  if (is_running(call.state, JobKind::apply)) {
    // The slot can be running before the first report is written; the stored status then answers
    // instead.
    if (auto live = read_record(call.state.apply_status)) return page_json(*live);
  }
  std::optional<apply::ApplyProgress> stored;
  {
    auto db = lock_db(call.state);
    if (!db) return std::unexpected(db.error());
    auto read = apply::stored_status(**db, call.state.job_id);
    if (!read) return std::unexpected(error_text(read.error()));
    stored = std::move(*read);
  }
  // Without a stored run the answer is null even while the thread is starting, as there is nothing
  // to relabel.
  if (!stored) return Json(nullptr);
  // The thread has started but not reported yet.
  if (is_running(call.state, JobKind::apply)) stored->state = apply::RunState::running;
  return page_json(*stored);
}

CommandResult apply_summary(Call& call) {
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  auto s = apply::summary(**db, call.state.job_id);
  if (!s) return std::unexpected(error_text(s.error()));
  return page_json(*s);
}

CommandResult apply_receipt(Call& call) {
  std::optional<apply::Receipt> receipt;
  {
    auto db = lock_db(call.state);
    if (!db) return std::unexpected(db.error());
    auto read = apply::parse_receipt(**db, call.state.job_id);
    if (!read) return std::unexpected(error_text(read.error()));
    receipt = std::move(*read);
  }
  if (!receipt) return Json(nullptr);
  // The receipt is written as text and parsed back, so the page sees the same fields and layout as
  // the writer produces.
  std::string text;
  apply::write_receipt(*receipt, text);
  return Json::parse(text);
}

CommandResult manifest_path(Call& call) {
  std::optional<std::string> library;
  {
    auto db = lock_db(call.state);
    if (!db) return std::unexpected(db.error());
    auto read = apply::library_path(**db, call.state.job_id);
    if (!read) return std::unexpected(error_text(read.error()));
    library = std::move(*read);
  }
  // No library and no manifest are ordinary answers here, whereas open_manifest refuses both.
  if (!library) return Json(nullptr);
  fs::path manifest = fs::path(*library) / "manifest.csv";
  if (!is_kind(manifest, S_IFREG)) return Json(nullptr);
  return Json(path_text(manifest));
}

CommandResult open_library(Call& call) {
  auto library = chosen_library(call.state);
  if (!library) return std::unexpected(library.error());
  if (!is_kind(*library, S_IFDIR)) return std::unexpected(kLibraryMissing);
  auto opened = shell::open_path(path_text(*library));
  if (!opened) {
    diagnostics::log("ERROR", opened.error());
    return std::unexpected(opened.error());
  }
  return Json(nullptr);
}

CommandResult open_manifest(Call& call) {
  auto library = chosen_library(call.state);
  if (!library) return std::unexpected(library.error());
  fs::path manifest = *library / "manifest.csv";
  if (!is_kind(manifest, S_IFREG)) return std::unexpected(kNoManifest);
  // A failed open is not an error yet: the manifest is then shown in the file manager, and only a
  // failure of that fallback is logged and returned.
  if (shell::open_path(path_text(manifest))) return Json(nullptr);
  std::error_code ec;
  fs::path canonical = fs::canonical(manifest, ec);
  // This can fail although the check above passed, for example when the file is removed in
  // between.
  if (ec) {
    std::string text = Error::from_errno(ec.value()).text;
    diagnostics::log("ERROR", text);
    return std::unexpected(text);
  }
  auto shown = guard::reveal_path(canonical);
  if (!shown) {
    diagnostics::log("ERROR", shown.error().text);
    return std::unexpected(CommandError(shown.error()));
  }
  return Json(nullptr);
}

CommandResult plan_space(Call& call) {
  std::optional<std::string> library;
  // An absent argument and one of blanks both leave `library` empty, while " /mnt/a " becomes
  // "/mnt/a".
  if (auto given = call.args.get_optional<std::string>("library")) {
    if (auto ok = check_path_text(*given); !ok) return std::unexpected(ok.error());
    std::string_view trimmed = text::trim_white_space(*given);
    if (!trimmed.empty()) library = std::string(trimmed);
  }
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  auto plan = apply::plan_space(**db, call.state.job_id, library);
  if (!plan) return std::unexpected(error_text(plan.error()));
  return page_json(*plan);
}

CommandResult set_library(Call& call) {
  const auto& given = call.args.get<std::string>("path");
  if (auto ok = check_path_text(given); !ok) return std::unexpected(ok.error());
  std::string path(text::trim_white_space(given));
  // This needs no database, so it runs before the lock and wins over "apply_started" when both
  // would apply.
  if (touches_data_folder(call.state, path)) return std::unexpected(std::string(apply::kNotWritable));
  // One lock covers the run check, the target check and the write, so no other holder of it can
  // get in between.
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  auto run = apply::read_run(**db, call.state.job_id);
  if (!run) return std::unexpected(CommandError(run.error()));
  // The presence of a run is enough to refuse, whatever state that run is in.
  if (*run) return std::unexpected("apply_started");
  auto check = apply::check_target(**db, call.state.job_id, path);
  if (!check) return std::unexpected(CommandError(check.error()));
  if (auto* refused = std::get_if<apply::TargetRefused>(&*check)) return std::unexpected(refused->code);
  // What is stored is the folder check_target answered, which may differ from the typed text.
  std::string folder = lossy_utf8(std::get<apply::TargetOk>(*check).folder.native());
  if (auto s = settings::set(**db, call.state.job_id, "library", folder); !s) {
    return std::unexpected(CommandError(s.error()));
  }
  // With no folder given, the plan uses the one just stored. If planning fails, the new folder
  // stays stored although the command answers an error.
  auto plan = apply::plan_space(**db, call.state.job_id, std::nullopt);
  if (!plan) return std::unexpected(error_text(plan.error()));
  return page_json(*plan);
}

}  // namespace lu::app::commands
