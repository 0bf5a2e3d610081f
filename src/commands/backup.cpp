/*
 * Runs a backup or its verification as one kind of job, and answers the page about targets, live
 * progress and past records. Both starts go through start_run, which checks the request and
 * launches backup_job; the body then works on its own connection. While it runs, its sink keeps
 * the latest progress in the shared state, where backup_status reads it. Success, cancel and
 * failure all end in the same done event, told apart by the fields of its payload.
 */
#include "src/commands/backup.hpp"

#include "core/base/text.hpp"
#include "core/proof/backup_records.hpp"
#include "core/proof/backup_target.hpp"
#include "core/store/diagnostics_log.hpp"
#include "src/commands/args.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/library.hpp"

namespace lu::app::commands {
namespace fs = std::filesystem;

namespace {

// The common start of both kinds: the path first (before any lock), then the slot and
// the jobs that may not run beside a backup, then the library and the folder under the
// shared connection, released before the slot is filled.
CommandResult start_run(Call& call, bool verify) {
  const auto& given = call.args.get<std::string>("path");
  if (auto ok = check_path_text(given); !ok) return std::unexpected(ok.error());
  auto path = absolute_path_arg(given);
  if (!path) return std::unexpected(path.error());
  auto start = JobStart::begin(call.state, JobKind::backup);
  if (!start) return std::unexpected(start.error().text);
  {
    auto db = lock_db(call.state);
    if (!db) return std::unexpected(db.error());
    auto library = backup::library_for_backup(**db, call.state.job_id);
    if (!library) return std::unexpected(error_text(library.error()));
    // The path is checked as the final folder. propose_folder is not applied here, so a caller
    // that wants the proposed folder must send the one backup_check_target answered.
    auto folder = backup::check_target(**db, call.state.job_id, *path);
    if (!folder) return std::unexpected(folder.error());
  }
  auto started = launch_job(call.host, call.state, std::move(*start), std::make_shared<JobRun>(),
                            backup_job(call.state.data_roots, call.state.db_path, call.state.job_id, *path, verify));
  if (!started) return std::unexpected(started.error());
  return Json(nullptr);
}

}  // namespace

std::expected<std::string, std::string> absolute_path_arg(std::string_view text) {
  std::string_view trimmed = text::trim_white_space(text);
  // The empty test guards front(), which needs at least one character. The trimmed text is what is
  // returned: " /mnt/b " becomes "/mnt/b", while "b" is refused.
  if (trimmed.empty() || trimmed.front() != '/') return std::unexpected(std::string(backup::kNotAbsolute));
  return std::string(trimmed);
}

JobBody backup_job(guard::WritableRoots data_roots, fs::path db_path, std::int64_t job_id, std::string path,
                   bool verify, backup::Clock clock) {
  // Captures copies, because the body runs on the job's thread after the starting command may have
  // returned.
  return [=](const std::atomic<bool>& stop, JobEmitter& out) {
    std::shared_ptr<AppState> state = out.host().states().get<AppState>();
    LU_ASSERT(state != nullptr);  // setup registers the state before any command runs
    auto sink = [&state, &out](const backup::BackupProgress& p, bool send) {
      // The record is written on each report, the event sent only when `send` is set, so
      // backup_status can be ahead of the last event the page received.
      write_record(state->backup_status, std::optional<backup::BackupProgress>(p));
      if (send) out.emit(Event::backup_progress, page_json(p));
    };
    // Wrapped in a lambda so that a connection that fails to open and a run that fails end in the
    // same `outcome` and are reported alike.
    auto run = [&]() -> Result<backup::BackupRecord> {
      auto conn = db::open_job_db(data_roots, db_path);
      if (!conn) return fail(std::move(conn.error()));
      backup::RunInputs in{.job_id = job_id, .path = path, .verify = verify, .stop = &stop, .sink = sink, .clock = clock};
      return backup::run_backup(*conn, in);
    };
    auto outcome = run();

    records::BackupDone done{.kind = verify ? backup::BackupKind::verify : backup::BackupKind::create};
    std::optional<std::string> failure;
    if (outcome) {
      done.record = std::move(*outcome);
    } else if (outcome.error().kind == ErrorKind::interrupted) {
      // A cancelled run carries neither record nor error and leaves `failure` empty, so nothing is
      // logged for it.
      done.cancelled = true;
    } else {
      failure = outcome.error().text;
      done.error = failure;
    }
    JobEnd end;
    end.event = Event::backup_done;
    end.payload = page_json(done);
    // Captures by value, since this runs after the body's locals are gone. Clearing the progress
    // before the done event keeps a page that reacts to the event from reading the finished run's
    // last numbers.
    end.before_event = [state, failure] {
      write_record(state->backup_status, std::optional<backup::BackupProgress>());
      if (failure) diagnostics::log("ERROR", "backup: " + *failure);
    };
    shell::Host* host = &out.host();
    // Set for all three outcomes, so a cancelled or failed run also announces the gate change.
    end.after_event = [host] { emit(*host, Event::gate_changed, Json(nullptr)); };
    return end;
  };
}

CommandResult backup_check_target(Call& call) {
  const auto& given = call.args.get<std::string>("path");
  if (auto ok = check_path_text(given); !ok) return std::unexpected(ok.error());
  auto path = absolute_path_arg(given);
  if (!path) return std::unexpected(path.error());
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  auto library = backup::library_for_backup(**db, call.state.job_id);
  // A library that cannot be backed up is a normal answer with its reason, not a failed command;
  // the path goes back as given after trimming, made valid UTF-8 for the JSON.
  if (!library) return page_json(records::BackupTargetCheck{lossy_utf8(*path), false, library.error().text});
  fs::path folder = backup::propose_folder(*library, fs::path(*path));
  // Checks the proposed folder, not the path the person chose. The answer reserves nothing:
  // start_run checks again.
  auto checked = backup::check_target(**db, call.state.job_id, folder.native());
  records::BackupTargetCheck answer{path_text(folder), checked.has_value(), std::nullopt};
  if (!checked) answer.refused = checked.error();
  return page_json(answer);
}

CommandResult start_backup(Call& call) { return start_run(call, false); }

CommandResult start_backup_verify(Call& call) { return start_run(call, true); }

// Create and verify share this slot, so the same cancel reaches either.
CommandResult cancel_backup(Call& call) { return Json(raise_stop(call.state.slot(JobKind::backup))); }

CommandResult backup_status(Call& call) {
  if (!is_running(call.state, JobKind::backup)) return Json(nullptr);
  auto live = read_record(call.state.backup_status);
  // The slot can be filled before the first progress report has been written; that moment reads as
  // null, like no backup at all.
  if (!live) return Json(nullptr);
  return page_json(*live);
}

CommandResult backup_records(Call& call) {
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  auto records = backup::list_records(**db, call.state.job_id);
  if (!records) return std::unexpected(error_text(records.error()));
  return page_json(*records);
}

}  // namespace lu::app::commands
