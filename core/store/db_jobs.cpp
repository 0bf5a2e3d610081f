// Jobs, connection upkeep and the small helpers that jobs use around their writes.
#include "core/store/db.hpp"

namespace lu::db {

// A negative cache_size counts KiB, so this lowers the limit to 16 MiB from the 256 MiB set at
// opening. The limit goes first, so that the cache does not keep its old allowance after the
// memory is released. The connection keeps the smaller cache afterwards.
Status trim_memory(Connection& conn) {
  if (auto st = conn.exec("PRAGMA cache_size = -16384"); !st) return st;
  return conn.exec("PRAGMA shrink_memory");
}

Result<std::int64_t> create_job(Connection& conn) {
  auto st = conn.prepare("INSERT INTO jobs(name, created_at) VALUES (?1, ?2)");
  if (!st) return fail(std::move(st.error()));
  if (auto r = st->bind_all("library", now_secs()).run(); !r) return fail(std::move(r.error()));
  return conn.last_insert_rowid();
}

// A job that does not exist reads as not started, not as an error.
Result<bool> build_started(Connection& conn, std::int64_t job_id) {
  auto st = conn.cached("SELECT build_started FROM jobs WHERE id=?1");
  if (!st) return fail(std::move(st.error()));
  auto started = (*st)->bind(1, job_id).query_int();
  if (!started) return fail(std::move(started.error()));
  return started->value_or(0) != 0;
}

// There is no call here that sets the flag back; setting it twice changes nothing.
Status set_build_started(Connection& conn, std::int64_t job_id) {
  auto st = conn.cached("UPDATE jobs SET build_started=1 WHERE id=?1");
  if (!st) return fail(std::move(st.error()));
  return (*st)->bind(1, job_id).run();
}

Result<Transaction> begin_transaction(Connection& conn) { return Transaction::begin(conn); }

std::uint64_t secs_since_epoch(std::chrono::system_clock::time_point t) {
  // Floor, not truncation toward zero: 0.5 s before 1970 is still before 1970.
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  // The result is unsigned, so times before 1970 become 0; a plain cast of -1 would give a huge
  // number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint64_t now_secs() { return secs_since_epoch(std::chrono::system_clock::now()); }

}  // namespace lu::db
