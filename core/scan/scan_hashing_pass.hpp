// The scan's hashing pass: a file the scan fingerprinted only by its light key gets its
// full BLAKE3 when another fingerprinted file of the job has the same size, so that no
// two different files ever share a content key when the ledger groups copies.
// Assumes the records of the scan are stored and staging is finished; reads sources
// read-only, one file at a time on the caller's thread; never writes a source.
#pragma once

#include <cstdint>

#include "core/store/db.hpp"
#include "core/base/error.hpp"
#include "core/scan/scan_run.hpp"

namespace lu::scan {

// Gives a full BLAKE3 to every light-keyed file of the job (no BLAKE3 yet) whose size is
// shared with at least one other file that has a BLAKE3 or a light key. Files are read
// in source, rel_path and zip-entry order, so the members of one zip come together and
// their archive is opened once. `run.stop` is polled before each file: once raised the
// pass ends and answers the count so far, the rest keeping their light keys.
// A file that cannot be read, or whose bytes no longer give its light key, keeps its
// light key and gets the ledger outcome unreadable with the reason "read failed: " and
// the reader's text; the pass goes on. Answers the number of files that got a BLAKE3,
// or the first database error (what was recorded before it stays).
Result<std::uint64_t> hash_shared_sizes(db::Connection& conn, std::int64_t job_id, ScanRun& run);

}  // namespace lu::scan
