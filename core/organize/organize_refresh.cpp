// The one refresh of the rows derived from a job's revision: the effective dates, then the
// stored plan that is filed by them.
#include "core/organize/organize_inputs.hpp"
#include "core/organize/organize_plan.hpp"
#include "core/repair/repair_rebuild.hpp"

namespace lu::organize {

namespace {

enum class Stamp { when_stale, check };

// Builds and stores the plan again unless the stored one is current; answers whether it
// did. Its rows are current at the revision read before its inputs. Once the library build
// has started the library's rows enter the stamp without a revision, so the stamp decides.
Result<bool> refresh_plan(db::Connection& conn, std::int64_t job_id, Stamp stamp) {
  auto revision = db::job_revision(conn, job_id);
  if (!revision) return fail(revision.error());
  auto stored = stored_stamp(conn, job_id);
  if (!stored) return fail(stored.error());
  if (*stored && stamp == Stamp::when_stale) {
    auto current = db::derived_current(conn, job_id, db::Derived::plan);
    if (!current) return fail(current.error());
    auto started = db::build_started(conn, job_id);
    if (!started) return fail(started.error());
    if (*current && !*started) return false;
  }
  bool rebuild = !*stored;
  if (!rebuild) {
    // A stamp that cannot be computed is stale: the build then reports its own error.
    auto now = plan_stamp(conn, job_id);
    rebuild = !now || *now != **stored;
  }
  if (rebuild) {
    if (auto plan = build_plan(conn, job_id); !plan) return fail(plan.error());
  }
  if (auto marked = db::set_derived_revision(conn, job_id, db::Derived::plan, *revision); !marked)
    return fail(marked.error());
  return rebuild;
}

}  // namespace

Status refresh_derived(db::Connection& conn, std::int64_t job_id) {
  if (auto done = repair::rebuild_effective_dates(conn, job_id); !done) return done;
  auto rebuilt = refresh_plan(conn, job_id, Stamp::when_stale);
  if (!rebuilt) return fail(rebuilt.error());
  if (!*rebuilt) return {};
  if (auto done = repair::rebuild_effective_dates(conn, job_id, repair::Rebuild::always); !done) return done;
  auto again = refresh_plan(conn, job_id, Stamp::check);
  if (!again) return fail(again.error());
  return {};
}

}  // namespace lu::organize
