// The file rows the recovery folder's planner reads: where a file's bytes come from and
// what proves them (its source, path, BLAKE3 or light key, size), the asset it belongs
// to, the members of that asset, and how many ledger rows point at a file as their copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/db.hpp"

namespace lu::db {

struct FileCopyRow {
  std::int64_t id = 0;
  std::int64_t source_id = 0;
  std::string rel_path;
  std::string zip_entry;  // "" for a plain file
  std::optional<std::string> blake3;
  std::optional<std::string> light_key;
  std::uint64_t size = 0;
};

// The file of the job; none when the job has no such file.
Result<std::optional<FileCopyRow>> file_copy_row(Connection& conn, std::int64_t job_id, std::int64_t file_id);

// The asset of a file of the job (none: in no asset); none when the job has no such file.
struct FileAsset {
  std::optional<std::int64_t> asset_id;
};
Result<std::optional<FileAsset>> file_asset(Connection& conn, std::int64_t job_id, std::int64_t file_id);

// The file and, when it has an asset, the asset's other files: the file first, then by
// rel_path and zip_entry.
Result<std::vector<FileCopyRow>> asset_copy_rows(Connection& conn, std::int64_t job_id, std::int64_t file_id,
                                                 std::optional<std::int64_t> asset_id);

// The ledger rows whose copy (duplicate_of or merged_into) is this file.
Result<std::int64_t> copies_pointing_at(Connection& conn, std::int64_t file_id);

}  // namespace lu::db
