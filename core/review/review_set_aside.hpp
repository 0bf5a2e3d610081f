// The assets the library build sets aside because a review decision says so: a member
// leaves the library only when every group it belongs to is decided, none of those
// decisions keeps it, its ledger row says kept or set_aside, and no file of its asset is
// the target another file was recorded as a copy of or merged into. Only reads.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::review {

struct SetAsideAsset {
  std::int64_t primary_file_id = 0;
  std::vector<std::int64_t> files;  // the primary and its asset's files, ascending
};

// Ascending by primary file id. Proven-copy groups (auto = 1) never contribute.
Result<std::vector<SetAsideAsset>> set_aside_files(sqlite::Connection& conn, std::int64_t job_id);

}  // namespace lu::review
