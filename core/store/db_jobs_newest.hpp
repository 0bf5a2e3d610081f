// The newest job of the database, the one the application opens at start-up.
#pragma once

#include <cstdint>
#include <optional>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::db {

// The highest job id; none when the database has no job. A stored id that is not an
// integer is an error ("the newest job id is not a number"), as are database failures.
Result<std::optional<std::int64_t>> newest_job_id(sqlite::Connection& conn);

}  // namespace lu::db
