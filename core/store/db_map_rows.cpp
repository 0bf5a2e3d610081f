/*
 * Runs the separate reads from which a caller puts the map together. The shape of the file ids
 * comes first: it tells whether all files belong to one job, and that answer picks the query for
 * the photo rows. The ledger is read on its own by id range, to be joined by the caller.
 */
#include "core/store/db_map_rows.hpp"

namespace lu::db {
namespace {

// With neither hash stored the content key is NULL, because 'u' joined to NULL is NULL.
constexpr const char* kFilesSql =
    "SELECT id, asset_id, coalesce(blake3, 'u' || light_key), gps_lat, gps_lon, best_date FROM files "
    "WHERE job_id=?1 AND kind IN ('photo','video') AND is_placeholder=0";
// NOT INDEXED makes SQLite walk the table. The job is still tested, so a wrong only_job costs time
// but not correct rows.
constexpr const char* kAllFilesSql =
    "SELECT id, asset_id, coalesce(blake3, 'u' || light_key), gps_lat, gps_lon, best_date FROM files NOT INDEXED "
    "WHERE job_id=?1 AND kind IN ('photo','video') AND is_placeholder=0";
// The ends of the table and of the job index, found at once.
constexpr const char* kShapeSql =
    "SELECT (SELECT max(id) FROM files) - (SELECT min(id) FROM files) + 1, "
    "(SELECT min(job_id) FROM files) = ?1 AND (SELECT max(job_id) FROM files) = ?1";
// The ledger holds at most one row a file, and an index holds only these rows.
constexpr const char* kNotKeptSql =
    "SELECT file_id FROM ledger WHERE outcome<>'kept' AND file_id BETWEEN ?2 AND ?3 ORDER BY file_id";
constexpr const char* kContentSql = "SELECT coalesce(blake3, 'u' || light_key) FROM files WHERE id=?1";

}  // namespace

// Ids 5 to 14 give a span of 10, even with gaps between them. An empty table yields NULLs, which
// read as a span of 0 and only_job false.
Result<FileIdShape> file_id_shape(Connection& conn, std::int64_t job_id) {
  auto shape = conn.prepare(kShapeSql);
  if (!shape) return fail(shape.error());
  FileIdShape out;
  auto shaped = shape->bind(1, job_id).each_row([&](sqlite::Statement& row) {
    out.span = row.int64_or_zero(0);
    out.only_job = row.int64_or_zero(1) == 1;
  });
  if (!shaped) return fail(shaped.error());
  return out;
}

Status for_each_photo_place(Connection& conn, std::int64_t job_id, bool only_job,
                            const std::function<void(const PhotoPlaceRow&)>& row) {
  auto st = conn.prepare(only_job ? kAllFilesSql : kFilesSql);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  return st->each_row([&](sqlite::Statement& s) {
    PhotoPlaceRow r;
    r.file = s.int64_or_zero(0);
    // A file's asset id joins the asset of that rowid only when it is an integer.
    if (s.type(1) == sqlite::ColumnType::integer) r.asset = s.int64_or_zero(1);
    r.content_key = s.text_view(2);
    r.lat = s.real(3);
    r.lon = s.real(4);
    r.best_date = s.text_view(5);
    row(r);
  });
}

// Both ends are included. The job is not tested, so files of other jobs in the range are reported
// too, while a file without a ledger row is not.
Status for_each_not_kept_file(Connection& conn, std::int64_t first_file, std::int64_t last_file,
                              const std::function<void(std::int64_t file_id)>& row) {
  auto st = conn.prepare(kNotKeptSql);
  if (!st) return fail(st.error());
  st->bind(2, first_file).bind(3, last_file);
  return st->each_row([&](sqlite::Statement& s) { row(s.int64_or_zero(0)); });
}

Result<std::optional<std::string>> content_key(Connection& conn, std::int64_t file_id) {
  auto st = conn.cached(kContentSql);
  if (!st) return fail(st.error());
  (*st)->bind(1, file_id);
  // Stays empty both when no row matches and when the file has no key.
  std::optional<std::string> key;
  auto read = (*st)->each_row([&](sqlite::Statement& r) { key = r.text(0); });
  if (!read) return fail(read.error());
  return key;
}

MapFileStatements map_file_statements() { return {kShapeSql, kAllFilesSql, kNotKeptSql}; }

}  // namespace lu::db
