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

// The path of a file inside its source: rel_path and zip_entry (empty outside a zip).
struct FileRelPath {
  std::string rel_path;
  std::string zip_entry;
};
Result<std::optional<FileRelPath>> file_rel_path(sqlite::Connection& conn, std::int64_t file_id);

// A file's location with what a reader of its bytes needs: its content key (the BLAKE3,
// else "u" and its light key; none before it is hashed), its extension and size as
// stored, and its orientation. An orientation stored as anything but an integer is
// invalid data.
struct FileBytes {
  FileLocation location;
  std::optional<std::string> content_key;
  std::string ext;
  std::int64_t size = 0;
  std::optional<std::int64_t> orientation;
};
Result<std::optional<FileBytes>> file_bytes(sqlite::Connection& conn, std::int64_t file_id);

}  // namespace lu::db
