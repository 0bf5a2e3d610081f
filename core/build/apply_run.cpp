/*
 * Reads and updates a job's build run row and derives the build's remaining work from the
 * database. Nothing is kept between calls: each work list is queried afresh, so a file drops out
 * once the row that marks it done exists, and a resumed build carries on from the tables alone.
 * Stored words become enum values on reading, and a word outside the table is an error, not a
 * default. Database errors pass to the caller unchanged, and a missing run is an empty result.
 */
#include "core/build/apply_run.hpp"

#include "core/store/db.hpp"
#include "core/store/settings.hpp"
#include "core/store/srcio.hpp"

namespace lu::apply {
namespace {

// Runs a one-number query whose only parameter is the job id. A NULL or missing result counts as
// 0, and a negative one is raised to 0 before the cast, since -1 would otherwise turn into a huge
// unsigned count.
Result<std::uint64_t> count_of(sqlite::Connection& conn, const char* sql, std::int64_t job_id) {
  auto st = conn.cached(sql);
  if (!st) return fail(std::move(st.error()));
  auto v = (*st)->bind(1, job_id).query_int();
  if (!v) return fail(std::move(v.error()));
  return static_cast<std::uint64_t>(std::max<std::int64_t>(v->value_or(0), 0));
}

// Applies the same floor as count_of to one column of a row: NULL and negative sizes become 0.
std::uint64_t size_of(const sqlite::Statement& row, int col) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(row.int64(col).value_or(0), 0));
}

}  // namespace

// Both words are checked before the result is set, so a bad state or phase fails the whole read
// through the callback's status and no half-filled run gets out. A NULL library reads as empty
// text, while a NULL error or receipt stays absent.
Result<std::optional<ApplyRun>> read_run(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.cached("SELECT library, state, phase, elapsed_secs, error, receipt FROM apply_runs WHERE job_id=?1");
  if (!st) return fail(std::move(st.error()));
  std::optional<ApplyRun> out;
  Status read = (*st)->bind(1, job_id).each_row([&](sqlite::Statement& row) -> Status {
    auto state = from_word<RunState>(row.text(1).value_or(""));
    if (!state) return fail(std::move(state.error()));
    auto phase = from_word<Phase>(row.text(2).value_or(""));
    if (!phase) return fail(std::move(phase.error()));
    out = ApplyRun{row.text(0).value_or(""), *state, *phase, row.real(3).value_or(0.0), row.text(4), row.text(5)};
    return {};
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

Result<std::optional<RunStatus>> run_state(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare("SELECT state, updated_at FROM apply_runs WHERE job_id=?1");
  if (!st) return fail(std::move(st.error()));
  std::optional<RunStatus> out;
  std::optional<Error> bad;
  // This callback returns nothing, so a bad state word cannot stop the read from inside. It is
  // parked in `bad` and reported after the loop, once the database's own error has been ruled out.
  Status read = st->bind(1, job_id).each_row([&](sqlite::Statement& row) {
    auto word = from_word<RunState>(row.text(0).value_or(""));
    if (!word) {
      bad = std::move(word.error());
      return;
    }
    out = RunStatus{*word, row.int64(1).value_or(0)};
  });
  if (!read) return fail(std::move(read.error()));
  if (bad) return fail(std::move(*bad));
  return out;
}

// Counts matching rows, so a job without a run answers false and not an error. The literal 'done'
// has to stay equal to the word for RunState::done; here an unknown state word also just reads as
// not done.
Result<bool> run_done(sqlite::Connection& conn, std::int64_t job_id) {
  auto done = conn.prepare("SELECT count(*) FROM apply_runs WHERE job_id=?1 AND state='done'");
  if (!done) return fail(std::move(done.error()));
  auto n = done->bind(1, job_id).query_int();
  if (!n) return fail(std::move(n.error()));
  return n->value_or(0) > 0;
}

// Overwrites all the listed columns at once: passing no error clears an earlier one, and the
// elapsed time is the new total, not an addition. The library, start time and receipt columns are
// left untouched.
Status update_run(sqlite::Connection& conn, std::int64_t job_id, RunState state, Phase phase,
                  double elapsed_secs, const std::optional<std::string>& error) {
  auto st = conn.cached(
      "UPDATE apply_runs SET state=?2, phase=?3, elapsed_secs=?4, error=?5, updated_at=?6 WHERE job_id=?1");
  if (!st) return fail(std::move(st.error()));
  return (*st)->bind_all(job_id, to_word(state), to_word(phase), elapsed_secs, error, db::now_secs()).run();
}

// The run's folder wins over the setting, so changing the setting after a build has started does
// not move that build.
Result<std::optional<std::string>> library_path(sqlite::Connection& conn, std::int64_t job_id) {
  auto run = read_run(conn, job_id);
  if (!run) return fail(std::move(run.error()));
  if (*run) return std::optional<std::string>((*run)->library);
  return settings::get(conn, job_id, "library");
}

Result<std::uint64_t> verified_count(sqlite::Connection& conn, std::int64_t job_id) {
  return count_of(conn, "SELECT count(*) FROM library_verified WHERE job_id=?1 AND ok=1", job_id);
}

// Adds two sums: all copied files, then those with an ok read-back. With copies of 100 and 50
// bytes of which only the first is proven, the result is 150 + 100 = 250; it reaches 300 when both
// are. Sizes come from the files table, not from the copies.
Result<std::uint64_t> work_done_bytes(sqlite::Connection& conn, std::int64_t job_id) {
  return count_of(conn,
                  "SELECT (SELECT coalesce(sum(f.size),0) FROM library_files lf JOIN files f ON f.id=lf.file_id"
                  " WHERE lf.job_id=?1)"
                  " + (SELECT coalesce(sum(f.size),0) FROM library_files lf JOIN files f ON f.id=lf.file_id"
                  " JOIN library_verified v ON v.file_id=lf.file_id WHERE lf.job_id=?1 AND v.ok=1)",
                  job_id);
}

// The asset, primary and date tables are left-joined so that a file without an asset or a date
// still gets its copy task; an inner join would silently drop it from the build. A file is
// decodable only if neither check is recorded as failed: an unrecorded decode_ok with
// ends_with_eoi 0 gives false. The source and path order keeps a resumed build in the same
// sequence.
Result<std::vector<CopyTask>> pending_copies(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.cached(
      "SELECT f.id, f.source_id, f.rel_path, coalesce(f.zip_entry,''), f.blake3, f.light_key, f.size,"
      " coalesce(pe.date, p.best_date, oe.date, f.best_date),"
      " coalesce(f.decode_ok,1)=1 AND coalesce(f.ends_with_eoi,1)=1"
      " FROM files f JOIN ledger l ON l.file_id=f.id JOIN sources s ON s.id=f.source_id"
      " LEFT JOIN assets a ON a.id=f.asset_id"
      " LEFT JOIN files p ON p.id=a.primary_file_id"
      " LEFT JOIN date_effective pe ON pe.file_id=p.id"
      " LEFT JOIN date_effective oe ON oe.file_id=f.id"
      " WHERE f.job_id=?1 AND l.outcome='kept'"
      " AND NOT EXISTS(SELECT 1 FROM library_files lf WHERE lf.file_id=f.id)"
      " AND NOT EXISTS(SELECT 1 FROM apply_set_aside sa WHERE sa.file_id=f.id)"
      " ORDER BY s.path, f.rel_path, coalesce(f.zip_entry,'')");
  if (!st) return fail(std::move(st.error()));
  std::vector<CopyTask> out;
  Status read = (*st)->bind(1, job_id).each_row([&](sqlite::Statement& row) {
    out.push_back(CopyTask{.file_id = row.int64(0).value_or(0),
                           .source_id = row.int64(1).value_or(0),
                           .rel_path = row.text(2).value_or(""),
                           .zip_entry = row.text(3).value_or(""),
                           .blake3 = row.text(4),
                           .light_key = row.text(5),
                           .size = size_of(row, 6),
                           .date = row.text(7),
                           .decodable = row.int64(8).value_or(1) != 0});
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// Groups the remaining members under their primary file and sums their sizes. A member still
// 'kept' in the ledger counts even if it has a library row, while one already 'set_aside' counts
// only without such a row. For members of 10, 20 and 30 bytes where only the first is set aside
// and placed, the item carries 50 bytes.
Result<std::vector<RecoveryItem>> pending_set_aside(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.cached(
      "SELECT sa.primary_file_id, coalesce(sum(f.size),0) FROM apply_set_aside sa"
      " JOIN files f ON f.id=sa.file_id JOIN ledger l ON l.file_id=sa.file_id"
      " WHERE sa.job_id=?1 AND (l.outcome='kept' OR (l.outcome='set_aside'"
      " AND NOT EXISTS(SELECT 1 FROM library_files lf WHERE lf.file_id=sa.file_id)))"
      " GROUP BY sa.primary_file_id ORDER BY sa.primary_file_id");
  if (!st) return fail(std::move(st.error()));
  std::vector<RecoveryItem> out;
  Status read = (*st)->bind(1, job_id).each_row([&](sqlite::Statement& row) {
    out.push_back({row.int64(0).value_or(0), size_of(row, 1), false});
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// Each merged file is its own item, unlike the set-aside ones, which are grouped by primary.
Result<std::vector<RecoveryItem>> pending_merged(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.cached(
      "SELECT f.id, f.size FROM files f JOIN ledger l ON l.file_id=f.id JOIN sources s ON s.id=f.source_id"
      " WHERE f.job_id=?1 AND l.outcome='merged_into'"
      " AND NOT EXISTS(SELECT 1 FROM library_files lf WHERE lf.file_id=f.id)"
      " ORDER BY s.path, f.rel_path, coalesce(f.zip_entry,'')");
  if (!st) return fail(std::move(st.error()));
  std::vector<RecoveryItem> out;
  Status read = (*st)->bind(1, job_id).each_row([&](sqlite::Statement& row) {
    out.push_back({row.int64(0).value_or(0), size_of(row, 1), true});
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// Only an ok=1 row takes a copy off this list. A copy whose read-back was stored with another
// result comes back the next time the list is read.
Result<std::vector<UnverifiedCopy>> unverified_copies(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.cached(
      "SELECT lf.file_id, lf.dest_path, lf.blake3, f.size FROM library_files lf JOIN files f ON f.id=lf.file_id"
      " WHERE lf.job_id=?1"
      " AND NOT EXISTS(SELECT 1 FROM library_verified v WHERE v.file_id=lf.file_id AND v.ok=1)"
      " ORDER BY lf.file_id");
  if (!st) return fail(std::move(st.error()));
  std::vector<UnverifiedCopy> out;
  Status read = (*st)->bind(1, job_id).each_row([&](sqlite::Statement& row) {
    out.push_back({row.int64(0).value_or(0), row.text(1).value_or(""), row.text(2).value_or(""), size_of(row, 3)});
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// Sources with no recorded disk fact, or not on a spinning disk, are passed over before their
// folder's volume is looked up. One match settles the answer.
Result<bool> shares_hard_disk(sqlite::Connection& conn, std::int64_t job_id, std::uint64_t library_volume) {
  auto spinning = db::disk_facts_by_path(conn, job_id);
  if (!spinning) return fail(std::move(spinning.error()));
  auto sources = db::list_sources(conn, job_id);
  if (!sources) return fail(std::move(sources.error()));
  for (const db::SourceRow& s : *sources) {
    auto it = spinning->find(s.id);
    if (it == spinning->end() || !it->second) continue;
    if (srcio::volume_key(db::source_folder(s.path)) == library_volume) return true;
  }
  return false;
}

}  // namespace lu::apply
