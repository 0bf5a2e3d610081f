// Where a file's bytes are, as the thumbnail reader needs it, from the job database.
#include <limits>

#include "core/analysis/thumbs.hpp"
#include "core/source/sources.hpp"
#include "core/store/db.hpp"
#include "core/store/db_file_location.hpp"

namespace lu::thumbs {

namespace {

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// An orientation outside 32 bits unsigned cannot come from a reader.
Result<std::optional<std::uint32_t>> orientation_of(std::optional<std::int64_t> v) {
  if (!v) return std::nullopt;
  if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max())
    return fail(Error::invalid_data("files.orientation is out of range: " + std::to_string(*v)));
  return static_cast<std::uint32_t>(*v);
}

}  // namespace

Result<std::optional<ThumbSource>> locate_file(sqlite::Connection& db, std::int64_t file_id) {
  auto row = db::file_bytes(db, file_id);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::nullopt;
  db::FileBytes& f = **row;
  auto orientation = orientation_of(f.orientation);
  if (!orientation) return fail(std::move(orientation.error()));
  ThumbSource out;
  out.file_id = file_id;
  out.path = sources::join_rel_path(db::source_folder(f.location.source_path), f.location.rel_path);
  out.zip_entry = std::move(f.location.zip_entry);
  out.ext = ascii_lower(std::move(f.ext));
  out.size = f.size;
  out.orientation = *orientation;
  if (!f.content_key) return std::nullopt;  // not hashed yet: as unknown as a missing id
  out.content_key = std::move(*f.content_key);
  return out;
}

}  // namespace lu::thumbs
