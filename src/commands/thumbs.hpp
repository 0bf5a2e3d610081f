// The thumbnail pre-render: start_thumbnails and the "thumb-pregen" job, which renders
// the 320-pixel thumbnail of every member of every group waiting for a review, in review
// order, on two workers, taking bytes from the scan's side store before any source. It
// sends "thumb-progress" ({done, total}: the first at once, then at most one per 250 ms,
// and the last) and "thumb-error" with the text when it cannot collect its files. Nothing
// raises its stop flag; a start while it runs does nothing. Uses a connection of its
// own only while it collects the files.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/store/guard.hpp"
#include "src/commands/job_runner.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

// What the "thumb-pregen" thread takes along.
struct PrerenderInputs {
  guard::WritableRoots data_roots;
  std::filesystem::path db_path;
  guard::WritableRoots thumb_roots;
  std::int64_t job_id = 0;
};

// Starts the job unless it runs (then nothing is started, and the answer is still
// success). Errors: the poisoned slot's text, or the thread start's error (both logged).
std::expected<void, CommandError> start_thumbnails(shell::Host& host, AppState& state,
                                                  const ThreadStarter& start_thread = spawn_job);

// The body of "thumb-pregen": collects, locates and renders. Its end event is
// "thumb-error" when the files cannot be collected, and none otherwise.
JobEnd prerender_thumbs(const PrerenderInputs& inputs, const std::atomic<bool>& stop, JobEmitter& emitter);

// Sends "thumb-progress".
void emit_thumb_progress(JobEmitter& emitter, std::size_t done, std::size_t total, bool closing);

// The start_thumbnails command: null, or the text of start_thumbnails.
CommandResult start_thumbnails_command(Call& call);

}  // namespace lu::app::commands
