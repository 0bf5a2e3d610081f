// One start of the library build job, on its own connection: prepares a new run (the
// target checked, the run and its set-aside rows written together) or resumes the stored
// one, readies the library folder, runs the phases and records how the run ended:
// paused, failed or done. A run that is done with a stored receipt is final. The
// application runs this on its "apply" thread and turns the outcome into events.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/build/apply_progress.hpp"
#include "core/store/db_job_ref.hpp"

namespace lu::apply {

using JobInputs = db::JobRef;

struct JobOutcome {
  enum class End { done, paused, error };
  End end = End::done;
  std::string message;  // the error's text for End::error
};

inline constexpr const char* kNoLibrary = "no_library: choose where the library goes first";

// Runs one start of the build. Progress goes to `sink` through a tracker on `clock`.
// Never throws for a failure of the build: every failure is the outcome's message.
JobOutcome run_job(const JobInputs& in, const ApplyTracker::Clock& clock, const ApplyTracker::Sink& sink,
                   const std::atomic<bool>& stop);

}  // namespace lu::apply
