// The backup's commands and its job: backup_check_target proposes and judges a folder,
// start_backup and start_backup_verify start the "backup" thread (a copy with proof, or
// a check of an existing backup), cancel_backup stops it between two files,
// backup_status answers its last progress and backup_records the history of runs. Every
// run ends with "backup-done" and then "gate-changed", so the page asks the gate again.
#pragma once

#include <chrono>
#include <string>

#include "core/proof/backup_run.hpp"
#include "src/commands/job_runner.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

// The trimmed path, or "not_absolute" for an empty one or one not beginning with "/".
std::expected<std::string, std::string> absolute_path_arg(std::string_view text);

// The job's body for one run of the folder.
JobBody backup_job(guard::WritableRoots data_roots, std::filesystem::path db_path, std::int64_t job_id,
                   std::string path, bool verify,
                   backup::Clock clock = [] { return std::chrono::steady_clock::now(); });

// {folder, ok, refused}: the proposed folder and whether a backup may go there.
CommandResult backup_check_target(Call& call);
// null when the run started; else "not_absolute", the slot's poisoned text,
// "backup_running", "busy", the database's refusal, "no_library",
// "library_not_finished", a refusal code of the target check, or the thread's error.
CommandResult start_backup(Call& call);
CommandResult start_backup_verify(Call& call);
// true when a running run was told to stop.
CommandResult cancel_backup(Call& call);
// The running run's last progress, or null.
CommandResult backup_status(Call& call);
// The job's backup runs, newest first.
CommandResult backup_records(Call& call);

}  // namespace lu::app::commands
