// Where a scanned file lives: its source's stored path, its path relative to that source
// and, for a file inside a zip, the member name. Read by the review's merge plan and by
// anything else that shows a file's location.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::db {

struct FileLocation {
  std::string source_path;  // as stored: bytes, not necessarily UTF-8
  std::string rel_path;
  std::string zip_entry;  // empty for a file outside a zip
};

// The location of the file with this id (any job); none when there is no such file.
// Database failures are errors of kind other.
Result<std::optional<FileLocation>> file_location(sqlite::Connection& conn, std::int64_t file_id);

}  // namespace lu::db
