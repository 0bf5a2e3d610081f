// The read-back of the library's extra files (saved JPEG heads, XMP sidecars): each extra
// not yet proven is read from the disk with the page cache kept out, its BLAKE3 compared
// with the digest recorded when it was written, and its SHA-256 kept for the manifest.
// Runs on the build thread with the build's connection; never writes a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::enrich {

// Proves every extra of the job whose `verified` is 0, in dest_path order, and marks each
// one that reads back with its recorded BLAKE3 (verified 1 and its SHA-256, committed at
// once, so it is never read again). Answers one problem text per failure, in that order:
// "<dest_path>: unsafe path" (the disk not touched), "<dest_path>: <read error text>",
// "<dest_path>: BLAKE3 mismatch"; a failed extra stays unproven. Errors: the database's
// (extras marked before it stay marked).
Result<std::vector<std::string>> verify_extras(sqlite::Connection& conn, std::int64_t job_id,
                                               const std::filesystem::path& library);

}  // namespace lu::enrich
