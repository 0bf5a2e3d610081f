#include "core/build/apply_job.hpp"

#include <memory>

#include "core/build/apply_build.hpp"
#include "core/build/apply_receipt.hpp"
#include "core/build/apply_run.hpp"
#include "core/build/apply_start.hpp"
#include "core/build/apply_target.hpp"
#include "core/copy/staging.hpp"
#include "core/organize/organize_plan.hpp"
#include "core/repair/repair_rebuild.hpp"
#include "core/store/db.hpp"
#include "core/store/marker.hpp"
#include "core/store/settings.hpp"
#include "core/store/srcio.hpp"

namespace lu::apply {
namespace fs = std::filesystem;

namespace {

JobOutcome failed(const Error& e) { return {JobOutcome::End::error, e.text}; }

// Rebuilds of the dates tried before a start gives up: each retry means another
// connection committed during the last one.
constexpr int kStartAttempts = 5;
constexpr const char* kDatesKeptChanging = "the dates kept changing while the build started; start it again";

// The library folder of a new build, checked; its run and set-aside rows written.
Result<std::string> start_new(sqlite::Connection& conn, std::int64_t job_id) {
  auto library = settings::get(conn, job_id, "library");
  if (!library) return fail(std::move(library.error()));
  if (!*library) return fail(Error::invalid_input(kNoLibrary));
  auto check = check_target(conn, job_id, **library);
  if (!check) return fail(std::move(check.error()));
  if (auto* refused = std::get_if<TargetRefused>(&*check)) return fail(Error::invalid_input(refused->code));
  std::string folder = lossy_utf8(std::get<TargetOk>(*check).folder.native());
  // The dates the build files and enriches by, made current once more before the run row
  // freezes them; the row is written only while the job's revision has not moved since
  // (a date decision stored in between would find the dates frozen and never be
  // applied), else they are refreshed again.
  for (int attempt = 1;; ++attempt) {
    if (auto s = organize::refresh_derived(conn, job_id); !s) return fail(std::move(s.error()));
    auto made = create_run_if(conn, job_id, folder, [&] { return repair::effective_dates_current(conn, job_id); });
    if (!made) return fail(std::move(made.error()));
    if (*made) return folder;
    if (attempt == kStartAttempts) return fail(Error::other(kDatesKeptChanging));
  }
}

// A marker write that was killed leaves its temporary, which would refuse every later
// write of the marker; only this job writes the library's markers, so it is a leftover.
Status ensure_markers(const guard::WritableRoots& roots, const fs::path& library) {
  const std::pair<fs::path, marker::MarkerRole> markers[] = {{library, marker::MarkerRole::library},
                                                             {library / "_Recovery", marker::MarkerRole::recovery}};
  for (const auto& [folder, role] : markers) {
    auto removed = guard::remove_partial(roots, folder / marker::kMarkerName);
    if (!removed) return fail(std::move(removed.error()));
    auto made = marker::ensure_marker(roots, folder, role);
    if (!made) return fail(std::move(made.error()));
  }
  return {};
}

template <class T, class F>
std::uint64_t sum_of(const std::vector<T>& items, F bytes) {
  std::uint64_t total = 0;
  for (const T& item : items) total += bytes(item);
  return total;
}

// Records the end of a run and sends its last report.
JobOutcome finish(sqlite::Connection& conn, std::int64_t job_id, ApplyTracker& tracker, const Status& ran) {
  double elapsed = tracker.elapsed_total();
  ApplyProgress& p = tracker.progress();
  if (!ran) {
    bool paused = is_pause(ran.error());
    std::optional<std::string> error;
    if (!paused) error = ran.error().text;
    if (auto s = update_run(conn, job_id, paused ? RunState::paused : RunState::failed, p.phase, elapsed, error); !s) {
      return failed(s.error());
    }
    p.state = paused ? RunState::paused : RunState::failed;
    p.error = error;
    tracker.emit();
    if (paused) return {JobOutcome::End::paused, ""};
    return failed(ran.error());
  }
  // The receipt is stored before the run is called done: when it cannot be made, the run
  // keeps its state and the next start completes it.
  auto run = read_run(conn, job_id);
  if (!run) return failed(run.error());
  if (!*run) return failed(Error::other("the build's run row is gone"));
  auto receipt = build_receipt(conn, job_id, fs::path((*run)->library));
  if (!receipt) return failed(receipt.error());
  if (auto s = store_receipt(conn, job_id, *receipt); !s) return failed(s.error());
  if (auto s = update_run(conn, job_id, RunState::done, Phase::done, elapsed, std::nullopt); !s) {
    return failed(s.error());
  }
  p.state = RunState::done;
  tracker.finish_work();
  tracker.begin_phase(Phase::done, 0, 0);
  return {JobOutcome::End::done, ""};
}

}  // namespace

JobOutcome run_job(const JobInputs& in, const ApplyTracker::Clock& clock, const ApplyTracker::Sink& sink,
                   const std::atomic<bool>& stop) {
  auto conn = db::open_job_db(in.data_roots, in.db_path);
  if (!conn) return failed(conn.error());
  auto dest = load_dest_rule(*conn, in.job_id);
  if (!dest) return failed(dest.error());
  auto run = read_run(*conn, in.job_id);
  if (!run) return failed(run.error());
  std::string library;
  if (*run) {
    library = (*run)->library;
  } else {
    auto started = start_new(*conn, in.job_id);
    if (!started) return failed(started.error());
    library = *started;
  }
  (void)staging::forget_registry(library);  // the job builds its view afresh from the disk
  run = read_run(*conn, in.job_id);
  if (!run) return failed(run.error());
  if (!*run) return failed(Error::other("the build's run row is gone"));
  const ApplyRun& stored = **run;
  if (stored.state == RunState::done && stored.receipt) return {JobOutcome::End::done, ""};

  auto tasks = pending_copies(*conn, in.job_id);
  if (!tasks) return failed(tasks.error());
  auto recovery = pending_set_aside(*conn, in.job_id);
  if (!recovery) return failed(recovery.error());
  auto merged = pending_merged(*conn, in.job_id);
  if (!merged) return failed(merged.error());
  recovery->insert(recovery->end(), merged->begin(), merged->end());

  auto roots = guard::library_writable_roots(library, guard::RootPerms::owner_only);
  if (!roots) return failed(roots.error());
  BuildOptions options{srcio::volume_key(roots->roots.front()), false};
  auto shared = shares_hard_disk(*conn, in.job_id, options.library_volume);
  if (!shared) return failed(shared.error());
  options.shared_hard_disk = *shared;
  if (*shared) roots->commit_lock = std::make_shared<Mutex>();
  if (auto s = ensure_markers(*roots, roots->roots.front()); !s) return failed(s.error());
  if (auto s = update_run(*conn, in.job_id, RunState::running, stored.phase, stored.elapsed_secs, std::nullopt); !s) {
    return failed(s.error());
  }

  std::uint64_t task_bytes = sum_of(*tasks, [](const CopyTask& t) { return t.size; });
  std::uint64_t recovery_bytes = sum_of(*recovery, [](const RecoveryItem& r) { return r.bytes; });
  auto unverified = unverified_copies(*conn, in.job_id);
  if (!unverified) return failed(unverified.error());
  auto verified = verified_count(*conn, in.job_id);
  if (!verified) return failed(verified.error());
  auto base = work_done_bytes(*conn, in.job_id);
  if (!base) return failed(base.error());
  std::uint64_t total = sum_of(*unverified, [](const UnverifiedCopy& u) { return u.size; }) +
                        2 * (task_bytes + recovery_bytes);
  ApplyTracker tracker(clock, sink, stored.elapsed_secs, *base, total);
  tracker.progress().verified_files = *verified;

  BuildContext ctx{.conn = *conn,
                   .job_id = in.job_id,
                   .roots = *roots,
                   .library = roots->roots.front(),
                   .dest = std::move(*dest),
                   .options = options,
                   .tasks = std::move(*tasks),
                   .task_bytes = task_bytes,
                   .recovery = std::move(*recovery),
                   .recovery_bytes = recovery_bytes,
                   .tracker = tracker,
                   .stop = stop,
                   .failed_copies = {}};
  Status ran = run_build(ctx);
  return finish(*conn, in.job_id, tracker, ran);
}

}  // namespace lu::apply
