/*
 * Streams one byte column of a job's file rows to a callback and writes the rows' asset ids.
 * Clearing covers the whole job, so it must run before the per-file writes or it would wipe them.
 */
#include "core/store/db_analysis_rows.hpp"

namespace lu::db {
namespace {

// Expects the id in column 0, the value in column 1 and the job as ?1.
Status for_each_stored_bytes(Connection& conn, const char* sql, std::int64_t job_id, const StoredBytesRow& row) {
  auto st = conn.prepare(sql);
  if (!st) return fail(st.error());
  st->bind_all(job_id);
  return st->each_row([&](sqlite::Statement& s) -> Status {
    std::optional<std::span<const std::uint8_t>> bytes;
    // An empty blob arrives as an empty span, so none means only a value of another type, such as
    // text; both queries leave NULLs out.
    if (s.type(1) == sqlite::ColumnType::blob) bytes = s.blob_view(1).value_or(std::span<const std::uint8_t>());
    return row(s.int64(0).value_or(0), bytes);
  });
}

}  // namespace

Status for_each_pixel_digest(Connection& conn, std::int64_t job_id, const StoredBytesRow& row) {
  return for_each_stored_bytes(conn, "SELECT id, pixel_digest FROM files WHERE job_id=?1 AND pixel_digest IS NOT NULL",
                               job_id, row);
}

Status for_each_signature(Connection& conn, std::int64_t job_id, const StoredBytesRow& row) {
  return for_each_stored_bytes(conn, "SELECT id, signature FROM files WHERE job_id=?1 AND signature IS NOT NULL",
                               job_id, row);
}

Status set_file_asset(Connection& conn, std::int64_t file_id, std::int64_t asset_id) {
  auto st = conn.cached("UPDATE files SET asset_id=?2 WHERE id=?1");
  if (!st) return fail(st.error());
  return (*st)->bind_all(file_id, asset_id).run();
}

Status clear_file_assets(Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare("UPDATE files SET asset_id=NULL WHERE job_id=?1");
  if (!st) return fail(st.error());
  return st->bind_all(job_id).run();
}

}  // namespace lu::db
