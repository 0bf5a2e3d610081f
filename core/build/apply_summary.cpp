/*
 * Folds a job's ledger totals, set-aside files and open review groups into one ApplySummary.
 * summary() first takes the ledger's totals by outcome, then the set-aside files: from the
 * recorded rows once a run exists, from the review's decisions before that. Whatever part of that
 * set the ledger does not yet call set aside is taken off the kept numbers. An error from any
 * query ends the call, so a half-filled summary is never returned.
 */
#include "core/build/apply_summary.hpp"

#include <algorithm>

#include "core/base/error.hpp"
#include "core/build/apply_run.hpp"
#include "core/review/review_set_aside.hpp"
#include "core/store/db_tallies.hpp"

namespace lu::apply {
namespace {

// NULL and negative values become 0 before the cast; a bare cast would turn -1 into
// 18446744073709551615.
std::uint64_t count(const sqlite::Statement& row, int col) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(row.int64(col).value_or(0), 0));
}

FilesBytes of(const OutcomeTotals& t, const char* word) {
  auto it = t.find(word);
  return it == t.end() ? FilesBytes{} : it->second;
}

// Stops at 0, because an unsigned 3 - 5 would wrap to a huge count.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The files the build sets aside, once a run has fixed them.
Result<FilesBytes> recorded_set_aside(sqlite::Connection& conn, std::int64_t job_id) {
  // The join leaves out files whose ledger outcome is neither kept nor set_aside.
  // decided_set_aside tests the same two words, so the numbers agree whichever of the two is used.
  auto st = conn.cached(
      "SELECT count(*), coalesce(sum(f.size),0) FROM apply_set_aside sa JOIN files f ON f.id=sa.file_id"
      " JOIN ledger l ON l.file_id=sa.file_id WHERE sa.job_id=?1 AND l.outcome IN ('kept','set_aside')");
  if (!st) return fail(std::move(st.error()));
  FilesBytes out;
  Status read = (*st)->bind(1, job_id).each_row([&](sqlite::Statement& row) { out = {count(row, 0), count(row, 1)}; });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// The files the review sets aside, before a run has recorded them.
Result<FilesBytes> decided_set_aside(sqlite::Connection& conn, std::int64_t job_id) {
  auto assets = review::set_aside_files(conn, job_id);
  if (!assets) return fail(std::move(assets.error()));
  FilesBytes out;
  for (const review::SetAsideAsset& asset : *assets) {
    for (std::int64_t id : asset.files) {
      auto file = db::file_size_outcome(conn, id);
      if (!file) return fail(std::move(file.error()));
      // A decided file without a row fails the call; skipping it would quietly make the totals too
      // low.
      if (!*file) return fail(Error::other("query returned no rows"));
      if ((*file)->outcome == "kept" || (*file)->outcome == "set_aside") {
        out.files += 1;
        out.bytes += (*file)->size;
      }
    }
  }
  return out;
}

}  // namespace

Result<OutcomeTotals> outcome_totals(sqlite::Connection& conn, std::int64_t job_id) {
  auto tallies = db::ledger_outcome_tallies(conn, job_id);
  if (!tallies) return fail(std::move(tallies.error()));
  OutcomeTotals out;
  for (const auto& [outcome, t] : *tallies) out[outcome] = {t.files, t.bytes};
  return out;
}

Result<FilesBytes> input_totals(sqlite::Connection& conn, std::int64_t job_id) {
  auto t = db::job_file_tally(conn, job_id);
  if (!t) return fail(std::move(t.error()));
  return FilesBytes{t->files, t->bytes};
}

Result<ApplySummary> summary(sqlite::Connection& conn, std::int64_t job_id) {
  auto totals = outcome_totals(conn, job_id);
  if (!totals) return fail(std::move(totals.error()));
  auto run = read_run(conn, job_id);
  if (!run) return fail(std::move(run.error()));
  auto set_aside = *run ? recorded_set_aside(conn, job_id) : decided_set_aside(conn, job_id);
  if (!set_aside) return fail(std::move(set_aside.error()));

  FilesBytes ledger_set_aside = of(*totals, "set_aside");
  FilesBytes kept = of(*totals, "kept");
  FilesBytes duplicates = of(*totals, "duplicate_of");
  FilesBytes merged = of(*totals, "merged_into");
  // Files set aside by decision but not yet in the ledger. With 10 decided, 4 already moved and 96
  // kept in the ledger, 6 are pending and kept shows 90; once all 10 are moved the ledger itself
  // says 90 and pending is 0.
  FilesBytes pending{minus(set_aside->files, ledger_set_aside.files), minus(set_aside->bytes, ledger_set_aside.bytes)};

  ApplySummary s;
  s.kept = minus(kept.files, pending.files);
  s.kept_bytes = minus(kept.bytes, pending.bytes);
  // The ledger may hold more set-aside files than the decisions name. Pending is then 0 and the
  // larger number is the one to show.
  s.set_aside = std::max(set_aside->files, ledger_set_aside.files);
  s.set_aside_bytes = std::max(set_aside->bytes, ledger_set_aside.bytes);
  // Merged files count as proven copies too, so merged_copies is a part of this number and must
  // not be added to it.
  s.proven_copies = duplicates.files + merged.files;
  s.proven_bytes = duplicates.bytes + merged.bytes;
  s.merged_copies = merged.files;
  s.merged_bytes = merged.bytes;

  auto library = library_path(conn, job_id);
  if (!library) return fail(std::move(library.error()));
  s.library = *library;
  auto input = input_totals(conn, job_id);
  if (!input) return fail(std::move(input.error()));
  s.files_in = input->files;

  // Counts the groups not settled automatically that have no decision row of the same job.
  auto st = conn.cached(
      "SELECT count(*) FROM analysis_groups g WHERE g.job_id=?1 AND g.auto=0"
      " AND NOT EXISTS(SELECT 1 FROM review_decisions d WHERE d.job_id=g.job_id AND d.group_id=g.id)");
  if (!st) return fail(std::move(st.error()));
  auto open = (*st)->bind(1, job_id).query_int();
  if (!open) return fail(std::move(open.error()));
  s.unresolved_groups = static_cast<std::uint64_t>(std::max<std::int64_t>(open->value_or(0), 0));
  return s;
}

}  // namespace lu::apply
