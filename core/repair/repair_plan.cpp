/*
 * Puts the date rebuild in front of loading the organize plan and renaming one of its events. The
 * rebuild commits its own work first, so a refused rename still leaves the refreshed dates in
 * place.
 */
#include "core/repair/repair_plan.hpp"

#include "core/repair/repair_rebuild.hpp"

namespace lu::repair {

Result<organize::OrganizePlan> load_dated_plan(sqlite::Connection& conn, std::int64_t job_id) {
  if (auto st = rebuild_effective_dates(conn, job_id); !st) return fail(std::move(st.error()));
  return organize::load_plan(conn, job_id);
}

Result<organize::OrganizePlan> rename_dated_event(sqlite::Connection& conn, std::int64_t job_id, std::string_view key,
                                                  std::string_view name) {
  if (auto st = rebuild_effective_dates(conn, job_id); !st) return fail(std::move(st.error()));
  return organize::rename_event(conn, job_id, key, name);
}

}  // namespace lu::repair
