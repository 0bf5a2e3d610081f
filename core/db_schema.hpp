// The job database's schema: the base batch that every opening runs and the numbered
// migration steps that bring a file up to version 15. Assumes a connection made by
// sqlite::Connection; never lowers `user_version` and never drops a table or a column.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "core/sqlite.hpp"

namespace lu::db {

// The newest schema version (the value of `user_version` after the last step).
inline constexpr int kSchemaVersion = 15;

// Creates the base tables and index when missing (jobs, sources, files, files_blake3,
// sidecars, ledger); running it on a file that has them changes nothing.
Status run_base_batch(sqlite::Connection& conn);

// The value of `user_version` ("PRAGMA user_version").
Result<std::int64_t> schema_version(sqlite::Connection& conn);

// Runs every step above the file's `user_version` up to `up_to` (at most 15), in order.
// Each step's statements and its new `user_version` commit together in one transaction,
// so a step cut short (an error, a kill, a full disk) leaves the file at the previous
// version with none of the step applied, and the next opening runs it again. A file
// already at or above `up_to` is left as it is. The first failing step's error is
// answered; the steps finished before it stay recorded.
Status migrate(sqlite::Connection& conn, int up_to = kSchemaVersion);

}  // namespace lu::db
