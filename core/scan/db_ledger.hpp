// The scan's ledger pass: after a complete scan every fingerprinted file that has no
// other fate is either the first of its content group (kept) or a byte-identical
// duplicate of that first file. Assumes the hashing pass has given a full BLAKE3 to every
// light-keyed file whose size is shared. Never touches a file whose outcome is neither
// kept nor duplicate_of, and writes only rows that change.
#pragma once

#include <cstdint>

#include "core/store/db.hpp"
#include "core/base/error.hpp"

namespace lu::db {

inline constexpr std::string_view kFirstOfGroup = "first of its BLAKE3 group";
inline constexpr std::string_view kByteIdentical = "byte-identical (BLAKE3)";

// In one transaction: groups the job's files by content key (full BLAKE3, else "u" and
// the light key), ordered by key, source path, rel_path and zip entry; the first file of
// a group is kept, every other one is duplicate_of the first (its id, and its label as
// target path). Files without a content key, and files whose ledger outcome is neither
// kept nor duplicate_of, take no part. Errors: the database's (nothing is then written).
Status record_scan_ledger(Connection& conn, std::int64_t job_id);

}  // namespace lu::db
