// The ledger item of every source at once. The seven count statements of one source
// probe the ledger and the library copies once per file and statement; over a whole job
// of half a million files that is seconds under the database lock. Here each table is
// read once, through indexes that hold what is counted (step 18 of the schema), and the
// same seven counts are taken in memory. The counts equal those of the statements;
// tests hold the two to each other.
#include <algorithm>

#include "core/cloud/gate.hpp"

namespace lu::gate {
namespace {

enum class Outcome : std::uint8_t { kept, set_aside, duplicate_of, merged_into, skipped, unreadable, other };

Outcome outcome_of(std::string_view word) {
  if (word == "kept") return Outcome::kept;
  if (word == "set_aside") return Outcome::set_aside;
  if (word == "duplicate_of") return Outcome::duplicate_of;
  if (word == "merged_into") return Outcome::merged_into;
  if (word == "skipped") return Outcome::skipped;
  if (word == "unreadable" || word == "skipped_non_media") return Outcome::unreadable;
  return Outcome::other;
}

struct LedgerRow {
  std::int64_t file_id = 0;
  Outcome outcome = Outcome::other;
  std::optional<std::int64_t> target;
};

// Every ledger row, by file id (the index is in that order; a file has at most one row).
Result<std::vector<LedgerRow>> read_ledger(sqlite::Connection& conn) {
  auto st = conn.prepare("SELECT file_id, outcome, target_file_id FROM ledger ORDER BY file_id");
  if (!st) return fail(st.error());
  std::vector<LedgerRow> rows;
  auto read = st->each_row([&](sqlite::Statement& row) {
    rows.push_back({row.int64(0).value_or(0), outcome_of(row.text(1).value_or("")), row.int64(2)});
  });
  if (!read) return fail(read.error());
  return rows;
}

// Every library copy, of any job, as the statements look copies up by file id alone;
// sorted for binary search.
Result<std::vector<std::int64_t>> read_library(sqlite::Connection& conn) {
  auto st = conn.prepare("SELECT file_id FROM library_files");
  if (!st) return fail(st.error());
  std::vector<std::int64_t> ids;
  auto read = st->each_row([&](sqlite::Statement& row) { ids.push_back(row.int64(0).value_or(0)); });
  if (!read) return fail(read.error());
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  return ids;
}

bool has(const std::vector<std::int64_t>& sorted, std::int64_t id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

const LedgerRow* find(const std::vector<LedgerRow>& rows, std::int64_t file_id) {
  auto it = std::lower_bound(rows.begin(), rows.end(), file_id,
                             [](const LedgerRow& r, std::int64_t id) { return r.file_id < id; });
  return it != rows.end() && it->file_id == file_id ? &*it : nullptr;
}

}  // namespace

Result<std::map<std::int64_t, LedgerCounts>> ledger_counts(sqlite::Connection& conn, std::int64_t job_id) {
  auto ledger = read_ledger(conn);
  if (!ledger) return fail(ledger.error());
  auto library = read_library(conn);
  if (!library) return fail(library.error());
  auto st = conn.prepare("SELECT id, source_id, is_package FROM files WHERE job_id=?1");
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  std::map<std::int64_t, LedgerCounts> out;
  auto read = st->each_row([&](sqlite::Statement& row) {
    const std::int64_t id = row.int64(0).value_or(0);
    LedgerCounts& c = out[row.int64(1).value_or(0)];
    ++c.total;
    const LedgerRow* l = find(*ledger, id);
    if (!l) {
      ++c.no_outcome;
      return;
    }
    const bool copy = l->outcome == Outcome::duplicate_of || l->outcome == Outcome::merged_into;
    if (copy) {
      const LedgerRow* t = l->target ? find(*ledger, *l->target) : nullptr;
      if (!t || t->outcome != Outcome::kept) ++c.dangling;
    }
    const bool own_copy = l->outcome == Outcome::kept || l->outcome == Outcome::set_aside ||
                          l->outcome == Outcome::merged_into;
    if ((own_copy && !has(*library, id)) ||
        (l->outcome == Outcome::duplicate_of && (!l->target || !has(*library, *l->target)))) {
      ++c.not_in_library;
    }
    if (l->outcome == Outcome::skipped) {
      ++c.skipped;
      if (row.int64(2).value_or(0) == 1) ++c.package;
    }
    if (l->outcome == Outcome::unreadable) ++c.unreadable;
  });
  if (!read) return fail(read.error());
  return out;
}

}  // namespace lu::gate
