/*
 * Answers how many files a job or source has, how many bytes they hold and what the ledger says
 * became of them. The tallies each run one cached aggregate statement, and source_ledger_counts
 * runs a fixed list of seven, storing each result by its place in the list. That list is also
 * handed out as it stands, so what a caller inspects is what actually runs.
 */
#include "core/store/db_tallies.hpp"

#include <algorithm>

namespace lu::db {
namespace {

// NULL and negative values become 0; cast directly, -1 would turn into 18446744073709551615.
std::uint64_t count(const sqlite::Statement& row, int col) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(row.int64(col).value_or(0), 0));
}

constexpr std::string_view kTotalSql = "SELECT count(*) FROM files WHERE job_id=?1 AND source_id=?2";
constexpr std::string_view kNoOutcomeSql =
    "SELECT count(*) FROM files f WHERE f.job_id=?1 AND f.source_id=?2 AND NOT EXISTS(SELECT 1 FROM ledger l WHERE "
    "l.file_id=f.id)";
// The target must itself be 'kept'. If A is a duplicate_of B and B is a duplicate_of C, A counts
// here even when C is kept, because only one step is followed.
constexpr std::string_view kDanglingSql =
    "SELECT count(*) FROM ledger l JOIN files f ON f.id=l.file_id WHERE f.job_id=?1 AND f.source_id=?2 AND "
    "l.outcome IN ('duplicate_of','merged_into') AND (l.target_file_id IS NULL OR NOT EXISTS(SELECT 1 FROM ledger t "
    "WHERE t.file_id=l.target_file_id AND t.outcome='kept'))";
// Kept, set aside and merged files need a library row of their own, while a duplicate is looked up
// through its target. A duplicate with a NULL target matches no library row, so it counts both
// here and in kDanglingSql.
constexpr std::string_view kNotInLibrarySql =
    "SELECT count(*) FROM ledger l JOIN files f ON f.id=l.file_id WHERE f.job_id=?1 AND f.source_id=?2 AND ( "
    "(l.outcome IN ('kept','set_aside','merged_into') AND NOT EXISTS(SELECT 1 FROM library_files lf WHERE "
    "lf.file_id=f.id)) OR (l.outcome='duplicate_of' AND NOT EXISTS(SELECT 1 FROM library_files lf WHERE "
    "lf.file_id=l.target_file_id)))";
constexpr std::string_view kSkippedSql =
    "SELECT count(*) FROM ledger l JOIN files f ON f.id=l.file_id WHERE f.job_id=?1 AND f.source_id=?2 AND "
    "l.outcome='skipped'";
// A subset of kSkippedSql, so the two counts must not be added together.
constexpr std::string_view kPackageSql =
    "SELECT count(*) FROM ledger l JOIN files f ON f.id=l.file_id WHERE f.job_id=?1 AND f.source_id=?2 AND "
    "l.outcome='skipped' AND f.is_package=1";
constexpr std::string_view kUnreadableSql =
    "SELECT count(*) FROM ledger l JOIN files f ON f.id=l.file_id WHERE f.job_id=?1 AND f.source_id=?2 AND "
    "l.outcome IN ('unreadable','skipped_non_media')";

// The order must match the fields of SourceLedgerCounts, which source_ledger_counts fills by
// position; swapping two entries would swap two numbers without a compile error.
constexpr std::string_view kLedgerCounts[] = {kTotalSql,   kNoOutcomeSql, kDanglingSql,  kNotInLibrarySql,
                                              kSkippedSql, kPackageSql,   kUnreadableSql};

}  // namespace

Result<FileTally> job_file_tally(Connection& conn, std::int64_t job_id) {
  auto st = conn.cached("SELECT count(*), coalesce(sum(size),0) FROM files WHERE job_id=?1");
  if (!st) return fail(std::move(st.error()));
  FileTally out;
  // An aggregate without GROUP BY yields one row even for a job with no files, and coalesce turns
  // the NULL sum into 0.
  Status read = (*st)->bind(1, job_id).each_row([&](sqlite::Statement& row) { out = {count(row, 0), count(row, 1)}; });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// An outcome that no file has gets no key at all, so look words up with a default instead of
// expecting a zero entry.
Result<std::map<std::string, FileTally>> ledger_outcome_tallies(Connection& conn, std::int64_t job_id) {
  auto st = conn.cached(
      "SELECT l.outcome, count(*), coalesce(sum(f.size),0) FROM ledger l JOIN files f ON f.id=l.file_id"
      " WHERE f.job_id=?1 GROUP BY l.outcome");
  if (!st) return fail(std::move(st.error()));
  std::map<std::string, FileTally> out;
  Status read = (*st)->bind(1, job_id).each_row([&](sqlite::Statement& row) {
    out[row.text(0).value_or("")] = {count(row, 1), count(row, 2)};
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

Result<std::optional<FileSizeOutcome>> file_size_outcome(Connection& conn, std::int64_t file_id) {
  // The LEFT JOIN keeps a file without a ledger row and gives it an empty word; only a missing
  // file yields no row and so an empty optional.
  auto st = conn.cached("SELECT f.size, coalesce(l.outcome,'') FROM files f LEFT JOIN ledger l ON l.file_id=f.id"
                        " WHERE f.id=?1");
  if (!st) return fail(std::move(st.error()));
  std::optional<FileSizeOutcome> out;
  Status read = (*st)->bind(1, file_id).each_row([&](sqlite::Statement& row) {
    out = FileSizeOutcome{count(row, 0), row.text(1).value_or("")};
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

Result<SourceTally> source_tally(Connection& conn, std::int64_t job_id, std::int64_t source_id) {
  // EXISTS is 1 or 0 per file, so its sum counts the files with a ledger row: three files of which
  // two have one give 3 and 2.
  auto st = conn.cached(
      "SELECT count(*), coalesce(sum(EXISTS(SELECT 1 FROM ledger l WHERE l.file_id=f.id)),0), "
      "coalesce(sum(f.size),0) FROM files f WHERE f.job_id=?1 AND f.source_id=?2");
  if (!st) return fail(st.error());
  SourceTally out;
  Status read = (*st)->bind_all(job_id, source_id).each_row([&](sqlite::Statement& row) {
    out = {count(row, 0), count(row, 1), count(row, 2)};
  });
  if (!read) return fail(read.error());
  return out;
}

std::span<const std::string_view> source_ledger_count_statements() { return kLedgerCounts; }

Result<SourceLedgerCounts> source_ledger_counts(Connection& conn, std::int64_t job_id, std::int64_t source_id) {
  std::int64_t n[std::size(kLedgerCounts)] = {};
  for (std::size_t i = 0; i < std::size(kLedgerCounts); ++i) {
    auto st = conn.cached(kLedgerCounts[i]);
    if (!st) return fail(st.error());
    auto v = (*st)->bind_all(job_id, source_id).query_int();
    if (!v) return fail(v.error());
    n[i] = v->value_or(0);
  }
  return SourceLedgerCounts{n[0], n[1], n[2], n[3], n[4], n[5], n[6]};
}

}  // namespace lu::db
