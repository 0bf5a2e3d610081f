// The scan's best-date pass: every photo and video of a job gets its best date (from
// camera metadata, the linked Takeout JSON, or its file and folder names) with the
// date's source, confidence, UTC flag and offset, and `raw_dates`, the record of every
// date seen. Assumes Takeout matching has run (the JSON timestamp is read through the
// file's link); reads every row into memory first. Writes only rows whose values change.
#pragma once

#include <cstdint>

#include "core/store/db.hpp"
#include "core/base/error.hpp"

namespace lu::scan {

// Recomputes best_date, date_source, date_confidence, date_is_utc, tz_offset_min and
// raw_dates of every photo and video of the job (placeholders and unreadable files
// included) from their stored columns, in one transaction, and writes a row only when
// one of the six values differs from the stored one. A file with no candidate is
// undated: five NULLs, raw_dates keeping what was seen (NULL when nothing). Unreadable
// stored texts and impossible dates give no candidate and are not errors. Answers the
// number of rows written, or the database error (nothing of this call is kept).
Result<std::uint64_t> update_best_dates(db::Connection& conn, std::int64_t job_id);

}  // namespace lu::scan
