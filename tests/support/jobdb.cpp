/*
 * Gives a test a ready job database. The constructor fills roots, then opens the connection, then
 * creates the job, and each step uses the one before it. The helpers work on that connection and
 * job, and turn a failed database call into a std::runtime_error.
 */
#include "support/jobdb.hpp"

#include <stdexcept>

namespace lu::test {

JobDb::JobDb() {
  auto r = guard::writable_root(dir.path());
  if (!r) throw std::runtime_error("writable_root: " + r.error().text);
  roots = std::move(*r);
  conn = reopen();
  auto j = db::create_job(conn);
  if (!j) throw std::runtime_error("create_job: " + j.error().text);
  job = *j;
}

db::Connection JobDb::reopen() const {
  auto c = db::open_job_db(roots, db_path());
  if (!c) throw std::runtime_error("open_job_db: " + c.error().text);
  return std::move(*c);
}

std::int64_t JobDb::add_source(std::string_view path, std::string_view kind) {
  auto st = conn.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, ?2, ?3)");
  if (!st) throw std::runtime_error(st.error().text);
  if (auto r = st->bind_all(job, kind, path).run(); !r) throw std::runtime_error(r.error().text);
  // The rowid is kept per connection, so it must be read before another insert runs on conn.
  return conn.last_insert_rowid();
}

void JobDb::exec(const char* sql) {
  if (auto r = conn.exec(sql); !r) throw std::runtime_error(r.error().text + " in " + sql);
}

std::int64_t JobDb::scalar(const char* sql) {
  auto st = conn.prepare(sql);
  if (!st) throw std::runtime_error(st.error().text + " in " + sql);
  auto v = st->query_int();
  if (!v) throw std::runtime_error(v.error().text + " in " + sql);
  // A stored -1 can't be told apart from NULL or no row.
  return v->value_or(-1);
}

}  // namespace lu::test
