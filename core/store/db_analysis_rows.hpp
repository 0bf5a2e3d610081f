// The file rows the analysis reads and writes: the stored image evidence (pixel digests
// and comparison signatures), streamed as views of each row, and the asset each file
// belongs to, which the analysis's save writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/store/db.hpp"

namespace lu::db {

// A stored value handed to the callback: the file id and the bytes, a view valid only
// during the call (none when the value is not a byte string).
using StoredBytesRow = std::function<Status(std::int64_t file_id, std::optional<std::span<const std::uint8_t>> bytes)>;

// Every stored pixel digest / comparison signature of the job, in table order; a
// failure of the callback stops the walk and is answered.
Status for_each_pixel_digest(Connection& conn, std::int64_t job_id, const StoredBytesRow& row);
Status for_each_signature(Connection& conn, std::int64_t job_id, const StoredBytesRow& row);

// Puts a file into an asset.
Status set_file_asset(Connection& conn, std::int64_t file_id, std::int64_t asset_id);
// Takes every file of the job out of its asset (before a save writes the new assets).
Status clear_file_assets(Connection& conn, std::int64_t job_id);

}  // namespace lu::db
