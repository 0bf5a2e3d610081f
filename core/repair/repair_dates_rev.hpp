// The job's `dates_rev` counter: raised after every date decision so that a stored
// organize plan, whose stamp includes it, goes stale. Assumes an open, migrated
// connection; never fails on a bad stored value (it starts again from 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::repair {

// Reads the job's setting "dates_rev" as a signed 64-bit decimal (an optional leading
// "+" or "-", then digits) and writes back that number plus one. A missing value, one
// that is not such a number, and the largest number (which has no successor) are
// written as "1". Errors of the settings calls are passed on.
Status bump_dates_rev(sqlite::Connection& conn, std::int64_t job_id);

// The decimal rule above: the number, or none.
std::optional<std::int64_t> parse_dates_rev(std::string_view text);

}  // namespace lu::repair
