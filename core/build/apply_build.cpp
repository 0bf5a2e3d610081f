#include "core/build/apply_build.hpp"

#include <sys/stat.h>

#include "core/build/apply_copy.hpp"
#include "core/build/apply_target.hpp"
#include "core/build/apply_verify.hpp"
#include "core/build/manifest.hpp"
#include "core/build/recovery_run.hpp"
#include "core/copy/staging.hpp"
#include "core/organize/organize_plan.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/store/library_report.hpp"
#include "core/store/settings.hpp"

namespace lu::apply {
namespace fs = std::filesystem;

Error pause_signal() { return Error{ErrorKind::paused, "paused"}; }
bool is_pause(const Error& e) { return e.kind == ErrorKind::paused; }

std::string DestRule::dest(const CopyTask& task, std::string_view source_label) const {
  if (!month) {
    if (auto it = organized.find(task.file_id); it != organized.end()) return it->second;
  }
  std::optional<std::string_view> date;
  if (task.date) date = *task.date;
  return default_dest({source_label, task.rel_path, task.zip_entry, date});
}

Result<DestRule> load_dest_rule(sqlite::Connection& conn, std::int64_t job_id) {
  auto layout = settings::get(conn, job_id, "layout");
  if (!layout) return fail(std::move(layout.error()));
  DestRule rule;
  rule.month = *layout == std::optional<std::string>("month");
  if (rule.month) return rule;
  // The build's start refreshes the derived rows, whatever version last wrote the
  // database; only the plan's stored rows are used.
  if (auto st = organize::refresh_derived(conn, job_id); !st) return fail(std::move(st.error()));
  auto st = conn.cached("SELECT file_id, dest FROM organize_files WHERE job_id=?1");
  if (!st) return fail(std::move(st.error()));
  Status read = (*st)->bind(1, job_id).each_row([&](sqlite::Statement& row) {
    rule.organized[row.int64(0).value_or(0)] = row.text(1).value_or("");
  });
  if (!read) return fail(std::move(read.error()));
  return rule;
}

std::vector<std::string> existing_manifest_files(const fs::path& library) {
  std::vector<std::string> out;
  for (std::string_view name : kManifestFiles) {
    struct stat st {};
    if (platform::sys::lstat((library / name).c_str(), &st) == 0) out.emplace_back(name);
  }
  return out;
}

namespace {

template <class T, class F>
std::uint64_t sum_of(const std::vector<T>& items, F bytes) {
  std::uint64_t total = 0;
  for (const T& item : items) total += bytes(item);
  return total;
}

// Work the phases before the staging clean-up may still need a staged copy for.
Result<bool> placing_left(BuildContext& ctx) {
  auto copies = pending_copies(ctx.conn, ctx.job_id);
  if (!copies) return fail(std::move(copies.error()));
  auto set_aside = pending_set_aside(ctx.conn, ctx.job_id);
  if (!set_aside) return fail(std::move(set_aside.error()));
  auto merged = pending_merged(ctx.conn, ctx.job_id);
  if (!merged) return fail(std::move(merged.error()));
  return !copies->empty() || !set_aside->empty() || !merged->empty();
}

// The staged copies of read-once mode are the only copy of a file whose source may be
// gone; they are removed only once nothing is left to place from them.
Status clean_staging_step(BuildContext& ctx) {
  auto left = placing_left(ctx);
  if (!left) return fail(std::move(left.error()));
  if (*left) return {};
  auto cleaned = staging::clean_staging(ctx.roots, ctx.library);
  if (!cleaned) return fail(std::move(cleaned.error()));
  return {};
}

// The manifests are written last, once nothing else is left: they are never replaced,
// so manifests written over unfinished work would stand wrong for good. Leftover
// temporaries of an interrupted write go first; files that a failed earlier attempt
// already wrote are kept when they hold what this library gives now.
Status manifest_step(BuildContext& ctx) {
  auto left = work_left(ctx);
  if (!left) return fail(std::move(left.error()));
  if (!left->empty()) return {};  // the completeness check names what is left
  for (std::string_view name : kManifestFiles) {
    auto removed = guard::remove_partial(ctx.roots, ctx.library / name);
    if (!removed) return fail(std::move(removed.error()));
  }
  auto read_back = manifest::read_back_map(ctx.conn, ctx.job_id);
  if (!read_back) return fail(std::move(read_back.error()));
  if (auto s = manifest::complete_manifests(ctx.conn, ctx.job_id, ctx.roots, ctx.library, *read_back); !s) return s;
  ctx.tracker.progress().done_files += 1;
  ctx.tracker.emit();
  return {};
}

Status copy_result(BuildContext& ctx) {
  if (ctx.failed_copies.empty()) return {};
  std::string text = std::to_string(ctx.failed_copies.size()) + " file(s) could not be copied; fix and resume: ";
  for (std::size_t i = 0; i < ctx.failed_copies.size() && i < 5; ++i) {
    text += (i ? "; " : "") + ctx.failed_copies[i];
  }
  return fail(Error::other(std::move(text)));
}

const std::vector<BuildPhase>& phase_table() {
  static const std::vector<BuildPhase> phases{
      {.name = "copy",
       .record = Phase::copy,
       .totals = [](const BuildContext& c) { return std::pair{std::uint64_t(c.tasks.size()), c.task_bytes}; },
       .step = copy_step,
       .pause_after = true,
       .copy_failures = true},
      {.name = "xmp sidecars", .record = Phase::none, .totals = nullptr, .step = nullptr},
      {.name = "recovery",
       .record = Phase::recovery,
       .totals = [](const BuildContext& c) { return std::pair{std::uint64_t(c.recovery.size()), c.recovery_bytes}; },
       .step = recovery::run_phase},
      {.name = "staging clean-up", .record = Phase::none, .totals = nullptr, .step = clean_staging_step},
      {.name = "verify", .record = Phase::verify, .totals = nullptr, .step = read_back_library},
      {.name = "manifest",
       .record = Phase::manifest,
       .totals = [](const BuildContext&) { return std::pair{std::uint64_t{1}, std::uint64_t{0}}; },
       .step = manifest_step,
       .pause_before = true},
  };
  return phases;
}

}  // namespace

std::span<const BuildPhase> build_phases() { return phase_table(); }

// What is left besides the manifests: empty when the ledger is complete and every copy
// is placed and read back.
Result<std::vector<std::string>> work_left(BuildContext& ctx) {
  auto report = library::ledger_report(ctx.conn, ctx.job_id);
  if (!report) return fail(std::move(report.error()));
  std::vector<std::string> left;
  if (!report->complete()) {
    left.push_back("ledger not complete: " + report->text());
    return left;
  }
  auto copies = pending_copies(ctx.conn, ctx.job_id);
  if (!copies) return fail(std::move(copies.error()));
  auto set_aside = pending_set_aside(ctx.conn, ctx.job_id);
  if (!set_aside) return fail(std::move(set_aside.error()));
  auto merged = pending_merged(ctx.conn, ctx.job_id);
  if (!merged) return fail(std::move(merged.error()));
  auto unverified = unverified_copies(ctx.conn, ctx.job_id);
  if (!unverified) return fail(std::move(unverified.error()));
  auto note = [&left](std::size_t n, const char* what) {
    if (n) left.push_back(std::to_string(n) + " " + what);
  };
  note(copies->size(), "kept file(s) without a library copy");
  note(set_aside->size(), "set-aside asset(s) not in the recovery folder");
  note(merged->size(), "merged copie(s) not in the recovery folder");
  note(unverified->size(), "library copie(s) not read back");
  return left;
}

Status check_complete(BuildContext& ctx) {
  auto work = work_left(ctx);
  if (!work) return fail(std::move(work.error()));
  std::vector<std::string> left = std::move(*work);
  if (left.size() == 1 && left.front().starts_with("ledger not complete: ")) return fail(Error::other(left.front()));
  // The manifests come last; while other work is left, it is what the check names.
  bool manifests_due = left.empty();
  if (manifests_due && existing_manifest_files(ctx.library).size() != std::size(kManifestFiles)) {
    left.emplace_back("no manifest");
  } else if (manifests_due) {
    // Four files are not proof by themselves: they must list this library's files.
    auto mismatch = manifest::manifest_mismatch(ctx.conn, ctx.job_id, ctx.library);
    if (!mismatch) return fail(std::move(mismatch.error()));
    if (*mismatch) left.push_back("no manifest of this library (" + **mismatch + ")");
  }
  if (left.empty()) return {};
  std::string text = "build not complete: ";
  for (std::size_t i = 0; i < left.size(); ++i) text += (i ? ", " : "") + left[i];
  return fail(Error::other(std::move(text)));
}

Status run_build(BuildContext& ctx) {
  for (const BuildPhase& phase : phase_table()) {
    if (phase.record != Phase::none) {
      if (auto s =
              update_run(ctx.conn, ctx.job_id, RunState::running, phase.record, ctx.tracker.elapsed_total(), std::nullopt);
          !s) {
        return s;
      }
      auto [files, bytes] = phase.totals ? phase.totals(ctx) : std::pair<std::uint64_t, std::uint64_t>{0, 0};
      ctx.tracker.begin_phase(phase.record, files, bytes);
    }
    if (phase.pause_before && ctx.stop.load()) return fail(pause_signal());
    if (phase.step) {
      if (auto s = phase.step(ctx); !s) return s;
    }
    if (phase.copy_failures) {
      if (auto s = copy_result(ctx); !s) return s;
    }
    if (phase.pause_after && ctx.stop.load()) return fail(pause_signal());
  }
  return check_complete(ctx);
}

}  // namespace lu::apply
