/*
 * Adds sources to a job and reads back the numbers listed with each one. The flag, placeholder and
 * package figures come straight from the sources row, while the file total is counted afresh from
 * files on each call.
 */
#include "core/store/db_source_rows.hpp"

namespace lu::db {

Status insert_source(Connection& conn, std::int64_t job_id, SourceKind kind, const std::filesystem::path& path) {
  auto st = conn.cached("INSERT INTO sources(job_id, kind, path) VALUES (?1, ?2, ?3) ON CONFLICT(job_id, path) DO NOTHING");
  if (!st) return fail(st.error());
  return (*st)->bind_all(job_id, source_kind_word(kind), path.native()).run();
}

Result<SourceCounts> source_counts(Connection& conn, std::int64_t job_id, std::int64_t source_id) {
  SourceCounts out;
  auto counts = conn.cached("SELECT read_only, placeholder_count, package_count FROM sources WHERE id=?1");
  if (!counts) return fail(counts.error());
  (*counts)->bind(1, source_id);
  auto row = (*counts)->step();
  if (!row) return fail(row.error());
  // Without a row the defaults of SourceCounts stand, and a NULL column reads as zero.
  if (*row) {
    out.read_only = (*counts)->int64(0).value_or(0) != 0;
    out.placeholders = static_cast<std::uint64_t>((*counts)->int64(1).value_or(0));
    out.packages = static_cast<std::uint64_t>((*counts)->int64(2).value_or(0));
  }
  (*counts)->reset();
  // The count needs both ids to match, unlike the lookup above, which goes by source id alone.
  auto files = conn.cached("SELECT count(*) FROM files WHERE job_id=?1 AND source_id=?2");
  if (!files) return fail(files.error());
  auto n = (*files)->bind_all(job_id, source_id).query_int();
  if (!n) return fail(n.error());
  out.files = static_cast<std::uint64_t>(n->value_or(0));
  return out;
}

}  // namespace lu::db
