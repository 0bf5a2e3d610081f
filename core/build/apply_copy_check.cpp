/*
 * Feeds the sidecar step through a cursor: copy_check_rows binds the query, then
 * next_copy_check_row is called until it gives none. The caller must then look at `error` to tell
 * the end from a fault.
 */
#include "core/build/apply_copy_check.hpp"

namespace lu::apply {

namespace {

// The prefix test includes the slash: "_Recovery/a.jpg" is left out, "_Recovery2/a.jpg" stays. A
// copy with a metadata row returns only while its method is xmp_sidecar and sidecar_path is NULL.
constexpr const char* kCandidatesSql =
    "SELECT lf.file_id, lf.dest_path, lf.blake3, f.blake3, m.method FROM library_files lf JOIN files f ON f.id=lf.file_id\n"
    "                 LEFT JOIN metadata_enriched m ON m.file_id=lf.file_id\n"
    "                 WHERE lf.job_id=?1 AND substr(lf.dest_path,1,length(?2)+1) <> ?2 || '/'\n"
    "                   AND (m.file_id IS NULL OR (m.method='xmp_sidecar' AND m.sidecar_path IS NULL))\n"
    "                 ORDER BY lf.dest_path";

}  // namespace

Result<sqlite::Statement> copy_check_rows(sqlite::Connection& conn, std::int64_t job_id) {
  auto stmt = conn.prepare(kCandidatesSql);
  if (!stmt) return fail(stmt.error());
  stmt->bind_all(job_id, "_Recovery");
  return stmt;
}

std::optional<CopyCheckRow> next_copy_check_row(sqlite::Statement& cursor, std::optional<Error>& error) {
  auto more = cursor.step();
  if (!more) {
    error = more.error();
    return std::nullopt;
  }
  if (!*more) return std::nullopt;
  auto id = cursor.int64(0);
  auto dest = cursor.text(1), lib = cursor.text(2), src = cursor.text(3);
  if (!id || !dest || !lib || !src) {
    error = Error::other("library copy row with a NULL column");
    cursor.reset();
    return std::nullopt;
  }
  return CopyCheckRow{*id, std::move(*dest), std::move(*lib), std::move(*src), cursor.text(4)};
}

}  // namespace lu::apply
