// The file and ledger rows the life map reads, each table once in file-id order (the
// map joins them in the program): the span of the file ids, every photo and video with
// its place and date as views of the row, the files that are not kept, and one file's
// content key. Views are valid only during the callback: half a million rows are read
// for every map, and none of their texts is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/db.hpp"

namespace lu::db {

// The span of every file id (an upper bound of the photo count) and whether every file
// of the database is the job's.
struct FileIdShape {
  std::int64_t span = 0;
  bool only_job = false;
};
Result<FileIdShape> file_id_shape(Connection& conn, std::int64_t job_id);

// A photo or video of the job that is not a placeholder.
struct PhotoPlaceRow {
  std::int64_t file = 0;
  std::optional<std::int64_t> asset;            // only when stored as an integer
  std::optional<std::string_view> content_key;  // the BLAKE3, else "u" and the light key
  std::optional<double> lat, lon;
  std::optional<std::string_view> best_date;
};
// Through the job's index, or along the table itself when `only_job` (every file is the
// job's), without a seek per file. In the index's order, not by file id.
Status for_each_photo_place(Connection& conn, std::int64_t job_id, bool only_job,
                            const std::function<void(const PhotoPlaceRow&)>& row);

// The files between the two ids whose outcome is anything but kept, ascending.
Status for_each_not_kept_file(Connection& conn, std::int64_t first_file, std::int64_t last_file,
                              const std::function<void(std::int64_t file_id)>& row);

// One file's content key; none without a file or a key.
Result<std::optional<std::string>> content_key(Connection& conn, std::int64_t file_id);

// The statements above, for their query plans: the shape, the walk along the table, the
// files not kept (?1 job, ?2 and ?3 the lowest and highest file id).
struct MapFileStatements {
  std::string_view shape, all_files, not_kept;
};
MapFileStatements map_file_statements();

}  // namespace lu::db
