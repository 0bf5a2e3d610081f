// The effective-dates rebuild: every kept photo and video of a job gets one date_effective
// row (date, zone, precision, place, caption, title, camera body and the fix words of its
// repairs), recomputed whole on every call from the scan's records, the merge plan and
// the person's decisions, and written with the clock proposals in one transaction.
// Frozen once the job's library build has started and rows exist: then nothing changes.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/repair/repair_types.hpp"

namespace lu::repair {

// Runs on the caller's connection and thread; outside a transaction of the caller's own.
// A database error is answered and rolls back everything of this call.
Status rebuild_effective_dates(sqlite::Connection& conn, std::int64_t job_id);

// The kept photos and videos with a content key that the build has not set aside,
// ascending by file id.
Result<std::vector<KeptFile>> load_kept_files(sqlite::Connection& conn, std::int64_t job_id);

// What the merge plan contributes to each keeper.
Result<std::unordered_map<std::int64_t, MergeFacts>> load_merge_facts(sqlite::Connection& conn, std::int64_t job_id);

}  // namespace lu::repair
