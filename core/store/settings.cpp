/*
 * Reads and writes one setting by job and key through statements taken from the connection's
 * cache, passing a failure to obtain one to the caller.
 */
#include "core/store/settings.hpp"

namespace lu::settings {

Result<std::optional<std::string>> get(sqlite::Connection& conn, std::int64_t job_id, std::string_view key) {
  auto st = conn.cached("SELECT value FROM settings WHERE job_id=?1 AND key=?2");
  if (!st) return fail(std::move(st.error()));
  return (*st)->bind_all(job_id, key).query_text();
}

Status set(sqlite::Connection& conn, std::int64_t job_id, std::string_view key, std::string_view value) {
  // The conflict clause needs a unique index on (job_id, key); SQLite rejects the statement
  // without one.
  auto st = conn.cached(
      "INSERT INTO settings(job_id, key, value) VALUES (?1,?2,?3)"
      " ON CONFLICT(job_id, key) DO UPDATE SET value=excluded.value");
  if (!st) return fail(std::move(st.error()));
  return (*st)->bind_all(job_id, key, value).run();
}

}  // namespace lu::settings
