/*
 * Finds by file id where a file lies, and in file_bytes also its content key and basic facts. An
 * id without a row is answered with none, not with an error.
 */
#include "core/store/db_file_location.hpp"

namespace lu::db {

Result<std::optional<FileLocation>> file_location(sqlite::Connection& conn, std::int64_t file_id) {
  // The inner join also gives none for a file whose source row is missing.
  auto st = conn.prepare("SELECT s.path, f.rel_path, f.zip_entry FROM files f JOIN sources s ON s.id=f.source_id WHERE f.id=?1");
  if (!st) return fail(st.error());
  auto row = st->bind(1, file_id).step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<FileLocation>();
  return std::optional<FileLocation>(FileLocation{st->text(0).value_or(""), st->text(1).value_or(""), st->text(2).value_or("")});
}

Result<std::optional<FileRelPath>> file_rel_path(sqlite::Connection& conn, std::int64_t file_id) {
  auto st = conn.cached("SELECT rel_path, zip_entry FROM files WHERE id=?1");
  if (!st) return fail(st.error());
  std::optional<FileRelPath> out;
  auto read = (*st)->bind(1, file_id).each_row([&](sqlite::Statement& row) {
    out = FileRelPath{row.text(0).value_or(""), row.text(1).value_or("")};
  });
  if (!read) return fail(read.error());
  return out;
}

// The content key is the file's BLAKE3, or "u" and its light key when it has none.
Result<std::optional<FileBytes>> file_bytes(sqlite::Connection& conn, std::int64_t file_id) {
  // In SQLite 'u' || NULL is NULL, so a file with neither hash gets no key; with only the light
  // key ab12 it gets uab12.
  auto st = conn.cached(
      "SELECT s.path, f.rel_path, f.zip_entry, coalesce(f.blake3, 'u' || f.light_key), f.ext, f.size, "
      "f.orientation FROM files f JOIN sources s ON s.id=f.source_id WHERE f.id=?1");
  if (!st) return fail(std::move(st.error()));
  (*st)->bind_all(file_id);
  auto row = (*st)->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<FileBytes>();
  sqlite::Statement& s = **st;
  // NULL passes and stays none; any other type that is not an integer fails the whole lookup.
  if (!s.is_null(6) && s.type(6) != sqlite::ColumnType::integer) {
    s.reset();
    return fail(Error::invalid_data("files.orientation is not an integer"));
  }
  FileBytes out{FileLocation{s.text(0).value_or(""), s.text(1).value_or(""), s.text(2).value_or("")},
                s.text(3),
                s.text(4).value_or(""),
                s.int64(5).value_or(0),
                s.int64(6)};
  // Comes after the columns are read, as a reset leaves no current row. Left on its row, the
  // statement would hold its read open, which can keep a checkpoint from emptying the log.
  s.reset();
  return std::optional<FileBytes>(std::move(out));
}

}  // namespace lu::db
