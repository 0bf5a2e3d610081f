/*
 * Asks SQLite for the highest job id and checks its stored type before using it.
 */
#include "core/store/db_jobs_newest.hpp"

namespace lu::db {

Result<std::optional<std::int64_t>> newest_job_id(sqlite::Connection& conn) {
  auto st = conn.prepare("SELECT max(id) FROM jobs");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // max() over an empty table still returns one row, holding NULL.
  if (!*row || st->is_null(0)) return std::optional<std::int64_t>();
  if (st->type(0) != sqlite::ColumnType::integer) return fail(Error::other("the newest job id is not a number"));
  return std::optional<std::int64_t>(*st->int64(0));
}

}  // namespace lu::db
