// The library build's commands and its job: start_apply with its refusals and the
// "apply" thread that runs one start of the build (core/build/apply_job) and turns its
// end into the last "apply-progress" or "apply-error"; pause_apply, apply_status,
// apply_summary, apply_receipt, manifest_path, open_library, open_manifest; plan_space
// and set_library, which show and choose where the library goes.
#pragma once

#include <chrono>

#include "core/build/apply_job.hpp"
#include "src/commands/job_runner.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

// The job's body; `clock` drives its progress (the monotonic clock but in tests).
JobBody apply_job(apply::JobInputs inputs,
                  apply::ApplyTracker::Clock clock = [] { return std::chrono::steady_clock::now(); });

// null when a build was started or already runs; else the poisoned-slot text, the texts
// of the job tables for a running scan, analysis or backup, the connection's refusal, a
// database error's text, "no_library", or the thread start's error.
CommandResult start_apply(Call& call);
// true when a running build was told to pause.
CommandResult pause_apply(Call& call);
// The live progress while the build thread runs, else the stored status; null without a run.
CommandResult apply_status(Call& call);
CommandResult apply_summary(Call& call);
// The finished build's receipt; null without a run, before the build has stored one, or
// for a stored text that cannot be read.
CommandResult apply_receipt(Call& call);
// The library's "manifest.csv" when it is a regular file, else null.
CommandResult manifest_path(Call& call);
CommandResult open_library(Call& call);
CommandResult open_manifest(Call& call);
// The space plan for the `library` argument (trimmed; blank means the job's folder).
CommandResult plan_space(Call& call);
// Checks and stores the library folder, then answers its space plan. Refusals:
// "not_writable" when the resolved folder lies in or around the data folder,
// "apply_started" once a build has begun, and the target check's codes.
CommandResult set_library(Call& call);

}  // namespace lu::app::commands
