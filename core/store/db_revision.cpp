// The job's revision and the revisions its derived rows were made at (jobs.revision,
// jobs.dates_revision, jobs.plan_revision; schema step 25).
#include "core/store/db.hpp"

namespace lu::db {

namespace {

// A column name cannot be a bound parameter, so it is pasted into the SQL; only these two fixed
// names can result.
const char* column_of(Derived rows) { return rows == Derived::dates ? "dates_revision" : "plan_revision"; }

}  // namespace

// A job that does not exist reads as revision 0.
Result<std::int64_t> job_revision(Connection& conn, std::int64_t job_id) {
  auto st = conn.cached("SELECT revision FROM jobs WHERE id=?1");
  if (!st) return fail(std::move(st.error()));
  auto rev = (*st)->bind(1, job_id).query_int();
  if (!rev) return fail(std::move(rev.error()));
  return rev->value_or(0);
}

// With revision 7, dates at 7 and plan at 5, a decisions_only write gives 8, 8 and 5: the dates
// stay current and the plan stays stale. Any other write gives 8, 7 and 5, which leaves both
// stale.
Result<std::int64_t> bump_job_revision(Connection& conn, std::int64_t job_id, Touches touches) {
  // The right-hand sides read the row as it was: rows current before a write that no
  // derived row reads stay current after it.
  auto st = conn.cached(touches == Touches::decisions_only
                            ? "UPDATE jobs SET revision=revision+1,"
                              " dates_revision=CASE WHEN dates_revision=revision THEN revision+1 ELSE dates_revision END,"
                              " plan_revision=CASE WHEN plan_revision=revision THEN revision+1 ELSE plan_revision END"
                              " WHERE id=?1"
                            : "UPDATE jobs SET revision=revision+1 WHERE id=?1");
  if (!st) return fail(std::move(st.error()));
  if (auto done = (*st)->bind(1, job_id).run(); !done) return fail(std::move(done.error()));
  return job_revision(conn, job_id);
}

// None when the job does not exist or the column is NULL.
Result<std::optional<std::int64_t>> derived_revision(Connection& conn, std::int64_t job_id, Derived rows) {
  auto st = conn.cached(rows == Derived::dates ? "SELECT dates_revision FROM jobs WHERE id=?1"
                                               : "SELECT plan_revision FROM jobs WHERE id=?1");
  if (!st) return fail(std::move(st.error()));
  return (*st)->bind(1, job_id).query_int();
}

// IS compares NULL as a value, so rows with no recorded revision answer false. So does a missing
// job.
Result<bool> derived_current(Connection& conn, std::int64_t job_id, Derived rows) {
  auto st = conn.cached(rows == Derived::dates ? "SELECT dates_revision IS revision FROM jobs WHERE id=?1"
                                               : "SELECT plan_revision IS revision FROM jobs WHERE id=?1");
  if (!st) return fail(std::move(st.error()));
  auto same = (*st)->bind(1, job_id).query_int();
  if (!same) return fail(std::move(same.error()));
  return same->value_or(0) != 0;
}

// Records that the derived rows were made at `revision`, but only while the job is still at it.
// True means they are current; false means the job has moved on and they have to be made again.
Result<bool> set_derived_revision(Connection& conn, std::int64_t job_id, Derived rows, std::int64_t revision) {
  // IS NOT also matches a NULL column, so a first recording works, and it skips a write that would
  // change nothing.
  const std::string sql =
      std::string("UPDATE jobs SET ") + column_of(rows) + "=?2 WHERE id=?1 AND revision=?2 AND " + column_of(rows) +
      " IS NOT ?2";
  auto st = conn.cached(sql.c_str());
  if (!st) return fail(std::move(st.error()));
  if (auto done = (*st)->bind_all(job_id, revision).run(); !done) return fail(std::move(done.error()));
  if (conn.changes() > 0) return true;
  // Nothing written: either already recorded, or a write came in between.
  auto rev = job_revision(conn, job_id);
  if (!rev) return fail(std::move(rev.error()));
  // Rows made at 7 when the job is now at 8 end here: nothing was written and they remain stale.
  if (*rev != revision) return false;
  return derived_current(conn, job_id, rows);
}

}  // namespace lu::db
