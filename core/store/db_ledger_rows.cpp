/*
 * Runs one joined query and hands its rows to a callback one at a time, so memory use does not
 * grow with the job. Files without a ledger row drop out in the join.
 */
#include "core/store/db_ledger_rows.hpp"

namespace lu::db {

// The row passed to the callback is reused for the next one, so a caller has to copy what it
// keeps.
Status for_each_ledger_file(Connection& conn, std::int64_t job_id,
                            const std::function<void(const LedgerFileRow&)>& row) {
  auto st = conn.prepare(
      "SELECT f.id, f.source_id, s.path, f.rel_path, f.zip_entry, f.size, f.mtime, f.blake3, l.outcome, l.reason, "
      "l.target_file_id, t.source_id, t.rel_path, t.zip_entry FROM files f JOIN sources s ON s.id=f.source_id "
      "JOIN ledger l ON l.file_id=f.id LEFT JOIN files t ON t.id=l.target_file_id WHERE f.job_id=?1 "
      "ORDER BY s.path, f.rel_path, f.zip_entry");
  if (!st) return fail(std::move(st.error()));
  LedgerFileRow r;  // one row's buffers, reused
  return st->bind(1, job_id).each_row([&](sqlite::Statement& s) {
    r.id = s.int64(0).value_or(0);
    r.source_id = s.int64(1).value_or(0);
    r.source_path = s.text(2).value_or("");
    r.rel_path = s.text(3).value_or("");
    r.zip_entry = s.text(4).value_or("");
    r.size = s.int64(5).value_or(0);
    r.mtime = s.int64(6).value_or(0);
    r.blake3 = s.text(7).value_or("");
    r.outcome = s.text(8).value_or("");
    r.reason = s.text(9).value_or("");
    r.target_file_id = s.int64(10);
    // Without this reset, a file with no target would show the previous row's.
    r.target.reset();
    // The left join leaves these columns NULL when the target's row is gone; the id alone is still
    // reported.
    if (r.target_file_id && !s.is_null(11))
      r.target = LedgerFileRow::Target{s.int64(11).value_or(0), s.text(12).value_or(""), s.text(13)};
    row(r);
  });
}

}  // namespace lu::db
