#include "core/store/db_file_location.hpp"

namespace lu::db {

Result<std::optional<FileLocation>> file_location(sqlite::Connection& conn, std::int64_t file_id) {
  auto st = conn.prepare("SELECT s.path, f.rel_path, f.zip_entry FROM files f JOIN sources s ON s.id=f.source_id WHERE f.id=?1");
  if (!st) return fail(st.error());
  auto row = st->bind(1, file_id).step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<FileLocation>();
  return std::optional<FileLocation>(FileLocation{st->text(0).value_or(""), st->text(1).value_or(""), st->text(2).value_or("")});
}

}  // namespace lu::db
