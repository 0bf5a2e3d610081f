/*
 * Starts a build by writing its run row, the job's build-started mark and the frozen set-aside
 * rows in one transaction. The unconditional start is the conditional one with a check that always
 * agrees, so both keep the same order of steps.
 */
#include "core/build/apply_start.hpp"

#include "core/review/review_set_aside.hpp"
#include "core/store/db.hpp"

namespace lu::apply {

Status create_run(sqlite::Connection& conn, std::int64_t job_id, std::string_view library) {
  auto made = create_run_if(conn, job_id, library, [] { return Result<bool>(true); });
  if (!made) return fail(std::move(made.error()));
  return {};
}

Result<bool> create_run_if(sqlite::Connection& conn, std::int64_t job_id, std::string_view library,
                           const std::function<Result<bool>()>& ready) {
  auto tx = sqlite::Transaction::begin(conn, /*immediate=*/true);
  if (!tx) return fail(std::move(tx.error()));
  // `ready` runs inside the open transaction, so it must not begin another on this connection.
  auto go = ready();
  // Returning here skips the commit, so nothing is kept whether the answer was false or an error.
  if (!go || !*go) return go;
  auto run = conn.cached(
      "INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at)"
      " VALUES (?1,?2,'running','copy',?3,?3)");
  if (!run) return fail(std::move(run.error()));
  if (auto s = (*run)->bind_all(job_id, lossy_utf8(library), db::now_secs()).run(); !s) return fail(std::move(s.error()));
  if (auto s = db::set_build_started(conn, job_id); !s) return fail(std::move(s.error()));
  auto assets = review::set_aside_files(conn, job_id);
  if (!assets) return fail(std::move(assets.error()));
  // A row that would collide with an existing one is skipped, so a file listed twice keeps its
  // first primary and does not abort the start.
  auto row = conn.cached("INSERT OR IGNORE INTO apply_set_aside(file_id, job_id, primary_file_id) VALUES (?1,?2,?3)");
  if (!row) return fail(std::move(row.error()));
  for (const review::SetAsideAsset& asset : *assets) {
    for (std::int64_t file : asset.files) {
      if (auto s = (*row)->bind_all(file, job_id, asset.primary_file_id).run(); !s) return fail(std::move(s.error()));
    }
  }
  if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
  return true;
}

}  // namespace lu::apply
