// Where a file's bytes are, as the thumbnail reader needs it, from the job database.
#include <limits>

#include "core/analysis/thumbs.hpp"
#include "core/source/sources.hpp"
#include "core/store/db.hpp"

namespace lu::thumbs {

namespace {

// The content key is the file's BLAKE3, or "u" and its light key when it has none.
constexpr std::string_view kLocateSql =
    "SELECT s.path, f.rel_path, f.zip_entry, coalesce(f.blake3, 'u' || f.light_key), f.ext, f.size, "
    "f.orientation FROM files f JOIN sources s ON s.id=f.source_id WHERE f.id=?1";

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Result<std::optional<std::uint32_t>> orientation_of(const sqlite::Statement& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  if (st.type(col) != sqlite::ColumnType::integer)
    return fail(Error::invalid_data("files.orientation is not an integer"));
  const std::int64_t v = *st.int64(col);
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
    return fail(Error::invalid_data("files.orientation is out of range: " + std::to_string(v)));
  return static_cast<std::uint32_t>(v);
}

}  // namespace

Result<std::optional<ThumbSource>> locate_file(sqlite::Connection& db, std::int64_t file_id) {
  auto st = db.cached(kLocateSql);
  if (!st) return fail(std::move(st.error()));
  (*st)->bind_all(file_id);
  auto row = (*st)->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::nullopt;
  sqlite::Statement& s = **st;
  auto key = s.text(3);
  auto orientation = orientation_of(s, 6);
  if (!orientation) {
    s.reset();
    return fail(std::move(orientation.error()));
  }
  ThumbSource out;
  out.file_id = file_id;
  out.path = sources::join_rel_path(db::source_folder(s.text(0).value_or("")), s.text(1).value_or(""));
  out.zip_entry = s.text(2).value_or("");
  out.ext = ascii_lower(s.text(4).value_or(""));
  out.size = s.int64(5).value_or(0);
  out.orientation = *orientation;
  s.reset();
  if (!key) return std::nullopt;  // not hashed yet: as unknown as a missing id
  out.content_key = std::move(*key);
  return out;
}

}  // namespace lu::thumbs
