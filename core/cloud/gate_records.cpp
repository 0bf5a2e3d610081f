/*
 * Turns the outcome of a library check into one flat row, inserts it, and hands back that same row
 * completed with its database id. A failed prepare or insert passes on the database's error
 * instead.
 */
#include "core/cloud/gate_records.hpp"

#include <chrono>

namespace lu::gate {
namespace {

std::int64_t now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // A clock set before 1970 is stored as 0, never as a negative time.
  return s < 0 ? 0 : s;
}

}  // namespace

Result<VerifyRun> record_verify_run(sqlite::Connection& conn, std::int64_t job_id,
                                    const std::filesystem::path& library, const verify::VerifyOutcome& outcome) {
  VerifyRun run;
  run.library = path_text(library);
  run.at = now_seconds();
  run.manifest = outcome.manifest;
  run.listed = static_cast<std::int64_t>(outcome.listed);
  run.ok = static_cast<std::int64_t>(outcome.ok);
  run.bytes = static_cast<std::int64_t>(outcome.bytes);
  // Only the lengths of the three lists are kept; which files they name is not stored.
  run.missing = static_cast<std::int64_t>(outcome.missing.size());
  run.mismatched = static_cast<std::int64_t>(outcome.mismatched.size());
  run.unreadable = static_cast<std::int64_t>(outcome.unreadable.size());
  auto st = conn.prepare(
      "INSERT INTO verify_runs(job_id, library, at, manifest, listed, ok, bytes, missing, mismatched, unreadable) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)");
  if (!st) return fail(st.error());
  // Values bind by position, so this order must match the column list above.
  st->bind_all(job_id, run.library, run.at, run.manifest, run.listed, run.ok, run.bytes, run.missing,
               run.mismatched, run.unreadable);
  if (auto ran = st->run(); !ran) return fail(ran.error());
  // Read before any other insert on this connection, which would replace the id.
  run.id = conn.last_insert_rowid();
  return run;
}

}  // namespace lu::gate
