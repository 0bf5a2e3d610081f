// The job database's schema: the base batch that every opening runs and the numbered
// migration steps that bring a file up to kSchemaVersion. Assumes a connection made by
// sqlite::Connection; never lowers `user_version` and never drops a table or a column.
#pragma once

#include <cstdint>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

// Invariants of the stored file (code that writes rows keeps them; tests check them):
//  1. `user_version` only grows; a file above the newest version is opened untouched.
//  2. A migration step and its new `user_version` commit together or not at all.
//  3. A column added by a step stands after the table's earlier columns; no step drops
//     or renames anything.
//  4. `files` has one row per (job, source, rel_path, zip_entry); a file stored again
//     gets a new id and loses its ledger, library and own sidecar rows.
//  5. A file has at most one `ledger` row; `files`.blake3 goes from NULL to a value once.
//  6. With foreign keys on, no ledger, sidecar or library row outlives its file.

namespace lu::db {

// The newest schema version (the value of `user_version` after the last step).
inline constexpr int kSchemaVersion = 25;

// Creates the base tables and index when missing (jobs, sources, files, files_blake3,
// sidecars, ledger); running it on a file that has them changes nothing.
Status run_base_batch(sqlite::Connection& conn);

// The value of `user_version` ("PRAGMA user_version").
Result<std::int64_t> schema_version(sqlite::Connection& conn);

// Runs every step above the file's `user_version` up to `up_to` (at most kSchemaVersion), in order.
// Each step's statements and its new `user_version` commit together in one transaction,
// so a step cut short (an error, a kill, a full disk) leaves the file at the previous
// version with none of the step applied, and the next opening runs it again. A file
// already at or above `up_to` is left as it is. The first failing step's error is
// answered; the steps finished before it stay recorded.
Status migrate(sqlite::Connection& conn, int up_to = kSchemaVersion);

}  // namespace lu::db
