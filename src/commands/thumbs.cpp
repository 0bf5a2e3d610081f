#include "src/commands/thumbs.hpp"

#include <optional>
#include <vector>

#include "core/base/thread_safety.hpp"
#include "core/review/review_thumbs.hpp"
#include "core/analysis/thumbs.hpp"
#include "core/source/sidestore.hpp"
#include "core/store/db.hpp"
#include "core/store/diagnostics_log.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/review.hpp"

namespace lu::app::commands {

namespace {

// The sources to render, in render order; a member that is gone or not hashed yet is
// left out. The connection is closed when this returns.
Result<std::vector<thumbs::ThumbSource>> collect_sources(const PrerenderInputs& in) {
  auto conn = db::open_job_db(in.data_roots, in.db_path);
  if (!conn) return fail(conn.error());
  auto ids = review::thumbs_file_ids(*conn, in.job_id);
  if (!ids) return fail(ids.error());
  std::vector<thumbs::ThumbSource> sources;
  sources.reserve(ids->size());
  for (std::int64_t id : *ids) {
    auto source = thumbs::locate_file(*conn, id);
    if (!source) return fail(source.error());
    if (*source) sources.push_back(std::move(**source));
  }
  return sources;
}

// The first report goes out at once and so does the first of the workers (another
// phase); after it one per interval, and always the last. The lock keeps two workers'
// reports from crossing, so the page never sees done go backwards.
struct ProgressGate {
  Mutex mu;
  JobEmitter* emitter PT_GUARDED_BY(mu);
  void report(std::size_t done, std::size_t total) EXCLUDES(mu) {
    MutexLock lock(mu);
    emit_thumb_progress(*emitter, done, total, done == total);
  }
};

}  // namespace

void emit_thumb_progress(JobEmitter& emitter, std::size_t done, std::size_t total, bool closing) {
  const char* phase = done == 0 && !closing ? "collected" : "rendering";
  emitter.progress(Event::thumb_progress, phase, page_json(records::ThumbProgress{done, total}), closing);
}

JobEnd prerender_thumbs(const PrerenderInputs& in, const std::atomic<bool>& stop, JobEmitter& emitter) {
  auto sources = collect_sources(in);
  if (!sources) return JobEnd{Event::thumb_error, Json(sources.error().text), {}, {}};
  const std::size_t total = sources->size();
  emit_thumb_progress(emitter, 0, total, false);
  // Bytes the scan kept are taken from its side store; without one every file is read
  // from its source. Files known only by a light key are never in it.
  std::optional<sidestore::SideStore> side = sidestore::open_reader(sidestore::side_folder(in.db_path), in.job_id);
  auto bytes_of = [&side](const thumbs::ThumbSource& s) -> std::optional<Bytes> {
    if (!side || s.content_key.starts_with('u')) return std::nullopt;
    return sidestore::read_blob(*side, s.content_key);
  };
  ProgressGate gate{{}, &emitter};
  auto full = thumbs::prerender(std::move(*sources), in.thumb_roots, thumbs::kSmall, bytes_of,
                                [&gate](std::size_t done, std::size_t all) { gate.report(done, all); }, stop);
  sidestore::drop_reader(side);
  // A full disk ends the run once, said to the page and the log: every later file would
  // have failed the same way.
  if (full) {
    return JobEnd{Event::thumb_error, Json(full->text),
                  [text = full->text] { diagnostics::log("ERROR", "thumbnails: " + text); }, {}};
  }
  return JobEnd{};  // a run that ends well sends no event of its own
}

std::expected<void, CommandError> start_thumbnails(shell::Host& host, AppState& state,
                                                  const ThreadStarter& start_thread) {
  auto start = JobStart::begin(state, JobKind::thumbs);
  if (!start) {
    if (start.error().quiet) return {};  // already running: nothing to start
    return std::unexpected(start.error().text);
  }
  PrerenderInputs in{state.data_roots, state.db_path, state.thumb_roots, state.job_id};
  return launch_job(
      host, state, std::move(*start), std::make_shared<JobRun>(),
      [in](const std::atomic<bool>& stop, JobEmitter& emitter) { return prerender_thumbs(in, stop, emitter); },
      start_thread);
}

CommandResult start_thumbnails_command(Call& call) {
  auto started = start_thumbnails(call.host, call.state);
  if (!started) return std::unexpected(started.error());
  return Json(nullptr);
}

}  // namespace lu::app::commands
