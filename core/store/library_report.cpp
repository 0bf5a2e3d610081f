/*
 * Counts how the files of one job and their ledger rows match, then judges and prints the result.
 * ledger_report fixes the snapshot, read_report runs the nine count queries followed by the
 * grouping by outcome, and the first error ends the reading. Files without a row, or with several,
 * are found through the job of the file; orphaned rows are found through the job of the ledger
 * row, since their file no longer exists to be asked.
 */
#include "core/store/library_report.hpp"

#include <optional>

namespace lu::library {
namespace {

// The nine counts, in the order they are read.
constexpr const char* kCounts[] = {
    "SELECT count(*) FROM files WHERE job_id=?1",
    "SELECT count(*) FROM files f WHERE f.job_id=?1"
    " AND NOT EXISTS(SELECT 1 FROM ledger l WHERE l.file_id=f.id)",
    "SELECT count(*) FROM (SELECT l.file_id FROM ledger l JOIN files f ON f.id=l.file_id"
    " WHERE f.job_id=?1 GROUP BY l.file_id HAVING count(*) > 1)",
    "SELECT count(*) FROM (SELECT l.file_id FROM ledger l JOIN files f ON f.id=l.file_id"
    " WHERE f.job_id=?1 GROUP BY l.file_id HAVING count(*) = 1)",
    "SELECT count(*) FROM ledger l WHERE l.job_id=?1"
    " AND NOT EXISTS(SELECT 1 FROM files f WHERE f.id=l.file_id)",
    "SELECT count(*) FROM ledger l WHERE l.job_id=?1"
    " AND l.outcome IN ('duplicate_of', 'merged_into')"
    " AND (l.target_file_id IS NULL OR NOT EXISTS(SELECT 1 FROM ledger k"
    " WHERE k.file_id=l.target_file_id AND k.outcome='kept'))",
    "SELECT count(*) FROM metadata_enriched WHERE job_id=?1 AND method<>'none'",
    "SELECT count(*) FROM metadata_enriched m WHERE m.job_id=?1"
    " AND (NOT EXISTS(SELECT 1 FROM library_files lf WHERE lf.file_id=m.file_id"
    " AND lf.blake3=m.library_blake3)"
    " OR NOT EXISTS(SELECT 1 FROM ledger l WHERE l.file_id=m.file_id AND l.outcome='kept'))",
    "SELECT count(*) FROM library_files lf JOIN files f ON f.id=lf.file_id"
    " WHERE lf.job_id=?1 AND f.blake3 IS NULL",
};

// An answer without a value counts as 0; only a failed prepare or query is an error.
Result<std::uint64_t> count(sqlite::Connection& conn, const char* sql, std::int64_t job_id) {
  auto st = conn.prepare(sql);
  if (!st) return fail(std::move(st.error()));
  auto v = st->bind(1, job_id).query_int();
  if (!v) return fail(std::move(v.error()));
  return static_cast<std::uint64_t>(v->value_or(0));
}

// An outcome without text is counted under the empty key. Adding instead of assigning keeps the
// sum right should two groups end under that same key.
Status count_outcomes(sqlite::Connection& conn, std::int64_t job_id, std::map<std::string, std::uint64_t>& out) {
  auto st = conn.prepare("SELECT outcome, count(*) FROM ledger WHERE job_id=?1 GROUP BY outcome");
  if (!st) return fail(std::move(st.error()));
  st->bind(1, job_id);
  return st->each_row([&](sqlite::Statement& row) {
    out[row.text(0).value_or("")] += static_cast<std::uint64_t>(row.int64(1).value_or(0));
  });
}

Status read_report(sqlite::Connection& conn, std::int64_t job_id, LedgerReport& r) {
  // The order must follow kCounts, where with_outcome comes fourth. The static_assert compares
  // only the lengths, so two swapped entries would compile and put counts in the wrong fields.
  std::uint64_t* const fields[] = {&r.files,    &r.missing,           &r.duplicated,
                                   &r.with_outcome, &r.orphaned,      &r.dangling_targets,
                                   &r.metadata_enriched, &r.enriched_inconsistent, &r.copies_without_hash};
  static_assert(std::size(fields) == std::size(kCounts));
  for (std::size_t i = 0; i < std::size(kCounts); ++i) {
    auto n = count(conn, kCounts[i], job_id);
    if (!n) return fail(std::move(n.error()));
    *fields[i] = *n;
  }
  return count_outcomes(conn, job_id, r.by_outcome);
}

}  // namespace

// Three files with one, one and two ledger rows give files 3, with_outcome 2 and duplicated 1, so
// the report is not complete. A job without files or rows passes, with every count 0.
bool LedgerReport::complete() const {
  return files == with_outcome && missing == 0 && duplicated == 0 && orphaned == 0 && dangling_targets == 0 &&
         enriched_inconsistent == 0 && copies_without_hash == 0;
}

std::string LedgerReport::text() const {
  std::string outcomes = "{";
  for (const auto& [word, n] : by_outcome) {
    // The text starts as the brace alone, so a size above 1 means an entry is already there and
    // needs a comma before the next.
    if (outcomes.size() > 1) outcomes += ", ";
    outcomes += "\"" + word + "\": " + std::to_string(n);
  }
  outcomes += "}";
  auto field = [](const char* name, std::uint64_t v) { return std::string(name) + ": " + std::to_string(v); };
  return "LedgerReport { " + field("files", files) + ", " + field("with_outcome", with_outcome) + ", " +
         field("missing", missing) + ", " + field("duplicated", duplicated) + ", " + field("orphaned", orphaned) +
         ", " + field("dangling_targets", dangling_targets) + ", by_outcome: " + outcomes + ", " +
         field("metadata_enriched", metadata_enriched) + ", " +
         field("enriched_inconsistent", enriched_inconsistent) + ", " +
         field("copies_without_hash", copies_without_hash) + " }";
}

Result<LedgerReport> ledger_report(sqlite::Connection& conn, std::int64_t job_id) {
  LedgerReport r;
  // An open transaction belongs to the caller: the counts are read inside it, uncommitted changes
  // of this connection included, and it is left open for the caller to end.
  if (conn.in_transaction()) {
    if (auto st = read_report(conn, job_id, r); !st) return fail(std::move(st.error()));
    return r;
  }
  // A deferred transaction takes its snapshot at the first read and keeps it to the end.
  auto tx = sqlite::Transaction::begin(conn);
  if (!tx) return fail(std::move(tx.error()));
  if (auto st = read_report(conn, job_id, r); !st) return fail(std::move(st.error()));
  // A failed commit discards the counts and is answered as the error.
  if (auto st = tx->commit(); !st) return fail(std::move(st.error()));
  return r;
}

}  // namespace lu::library
