// The organize plan with the dates it is filed by made current first. The plan reads
// date_effective as it stands, and the organize folder comes before this one, so the
// plan cannot refresh the dates itself: every caller outside the organize folder loads
// or renames through these, which rebuild the effective dates (a no-op while nothing
// changed, or once the build froze them) and then hand over to the organize plan.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/organize/organize_plan.hpp"

namespace lu::repair {

// rebuild_effective_dates, then organize::load_plan; a failed rebuild ends it with its error.
Result<organize::OrganizePlan> load_dated_plan(sqlite::Connection& conn, std::int64_t job_id);

// rebuild_effective_dates, then organize::rename_event with its checks and refusals.
Result<organize::OrganizePlan> rename_dated_event(sqlite::Connection& conn, std::int64_t job_id, std::string_view key,
                                                  std::string_view name);

}  // namespace lu::repair
