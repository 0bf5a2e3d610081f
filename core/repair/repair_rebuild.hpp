// The effective-dates rebuild: every kept photo and video of a job gets one date_effective
// row (date, zone, precision, place, caption, title, camera body and the fix words of its
// repairs), recomputed whole from the scan's records, the merge plan, the plan's events
// and the person's decisions, and written with the clock proposals in one transaction.
// Frozen once the job's library build has started and rows exist: then nothing changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/repair/repair_types.hpp"

namespace lu::repair {

// Runs on the caller's connection and thread; outside a transaction of the caller's own.
// A database error is answered and rolls back everything of this call.
//
// The rows are made at the job's revision (db::job_revision), read before their inputs,
// and recorded as current with them (db::Derived::dates); while the revision has not
// moved, every input is as it was, so a call when_stale skips the work. A write that
// came in between leaves them stale for the next call. Reads never call this: the
// writers refresh the derived rows (organize::refresh_derived).
enum class Rebuild { when_stale, always };
Status rebuild_effective_dates(sqlite::Connection& conn, std::int64_t job_id, Rebuild when = Rebuild::when_stale);

// Whether the job's rows were made at its current revision. Read it inside the caller's
// write transaction, before its own writes.
Result<bool> effective_dates_current(sqlite::Connection& conn, std::int64_t job_id);

// After a decision that changed only the given files' decided dates (or, with a body key,
// the accepted offset of that body's files) and raised the revision to `revision`:
// recomputes those files' rows alone, which a whole rebuild would leave unchanged for
// every other file, and marks the rows current at `revision`. Falls back to the whole
// rebuild unless the rows were current just before the decision and nothing was written
// after it.
struct DecisionScope {
  std::vector<std::int64_t> file_ids;
  std::optional<std::string> body_key;
};
Status refresh_after_decision(sqlite::Connection& conn, std::int64_t job_id, const DecisionScope& scope,
                              std::int64_t revision);

// The kept photos and videos with a content key that the build has not set aside,
// ascending by file id; with `only`, just those of the files listed.
Result<std::vector<KeptFile>> load_kept_files(sqlite::Connection& conn, std::int64_t job_id,
                                              const std::vector<std::int64_t>* only = nullptr);

// What the merge plan contributes to each keeper (with `only`, to the keepers listed).
Result<std::unordered_map<std::int64_t, MergeFacts>> load_merge_facts(sqlite::Connection& conn, std::int64_t job_id,
                                                                      const std::vector<std::int64_t>* only = nullptr);

}  // namespace lu::repair
