#include "core/scan/db_ledger.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/diag_panic.hpp"
#include "core/store/library.hpp"
#include "core/source/sources.hpp"

namespace lu::db {

namespace {

struct Present {
  LedgerOutcome outcome = LedgerOutcome::kept;
  std::optional<std::string> reason;
  std::optional<std::int64_t> target_id;
  std::optional<std::string> target_path;
};

struct Row {
  std::int64_t id = 0;
  std::string key;
  std::string label;
  std::optional<Present> present;
};

constexpr const char* kPresentSql =
    "SELECT file_id, outcome, reason, target_file_id, target_path FROM ledger "
    "WHERE job_id=?1 AND outcome IN ('kept','duplicate_of')";

// The content key expression, shared with every reader of groups.
#define LU_CONTENT_KEY "coalesce(f.blake3, 'u' || f.light_key)"
constexpr const char* kRowsSql =
    "SELECT f.id, " LU_CONTENT_KEY " AS cid, s.path, f.rel_path, f.zip_entry\n"
    "  FROM files f JOIN sources s ON s.id=f.source_id\n"
    " WHERE f.job_id=?1 AND cid IS NOT NULL\n"
    "   AND NOT EXISTS(SELECT 1 FROM ledger l WHERE l.file_id=f.id AND l.outcome NOT IN ('kept','duplicate_of'))\n"
    " ORDER BY cid, s.path, f.rel_path, f.zip_entry";
#undef LU_CONTENT_KEY

// Stored files that no ledger row accounts for. After the pass there are none: every file
// either has a content key, which the pass records as kept or a copy, or was stored with
// its outcome (unreadable, skipped); a file left out would be silently missing from the
// library build and from every count that proves nothing was lost.
constexpr const char* kUnaccountedSql =
    "SELECT count(*) FROM files f WHERE f.job_id=?1 AND NOT EXISTS(SELECT 1 FROM ledger l WHERE l.file_id=f.id)";

Result<std::unordered_map<std::int64_t, Present>> read_present(Connection& conn, std::int64_t job_id) {
  std::unordered_map<std::int64_t, Present> out;
  auto st = conn.prepare(kPresentSql);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  auto read = st->each_row([&](sqlite::Statement& row) {
    auto outcome = parse_outcome(row.text(1).value_or(""));
    if (outcome) out[row.int64(0).value_or(0)] = Present{*outcome, row.text(2), row.int64(3), row.text(4)};
  });
  if (!read) return fail(read.error());
  return out;
}

Result<std::vector<Row>> read_rows(Connection& conn, std::int64_t job_id,
                                   std::unordered_map<std::int64_t, Present>& present) {
  std::vector<Row> rows;
  // A source that is a zip has its files relative to the folder holding it, so a member
  // is labelled "<zip>!<member>" and not with the zip's name twice. One status per source.
  std::unordered_map<std::string, std::string> folders;
  auto st = conn.prepare(kRowsSql);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  auto read = st->each_row([&](sqlite::Statement& row) {
    Row r;
    r.id = row.int64(0).value_or(0);
    r.key = row.text(1).value_or("");
    std::string source = row.text(2).value_or("");
    auto folder = folders.find(source);
    if (folder == folders.end()) folder = folders.emplace(source, source_folder(source)).first;
    auto path = sources::join_rel_path(folder->second, row.text(3).value_or(""));
    auto entry = row.text(4);
    r.label = library::entry_label(path.native(), entry ? std::optional<std::string_view>(*entry) : std::nullopt);
    if (auto it = present.find(r.id); it != present.end()) {
      r.present = std::move(it->second);
      present.erase(it);
    }
    rows.push_back(std::move(r));
  });
  if (!read) return fail(read.error());
  return rows;
}

bool already(const std::optional<Present>& p, LedgerOutcome outcome, std::string_view reason,
             std::optional<std::int64_t> target_id, const std::optional<std::string>& target_path) {
  return p && p->outcome == outcome && p->reason == std::optional<std::string>(std::string(reason)) &&
         p->target_id == target_id && p->target_path == target_path;
}

}  // namespace

Status record_scan_ledger(Connection& conn, std::int64_t job_id) {
  auto tx = begin_transaction(conn);
  if (!tx) return fail(tx.error());
  auto present = read_present(conn, job_id);
  if (!present) return fail(present.error());
  auto rows = read_rows(conn, job_id, *present);
  if (!rows) return fail(rows.error());

  const Row* first = nullptr;
  for (const Row& r : *rows) {
    if (!first || r.key != first->key) {
      first = &r;
      if (already(r.present, LedgerOutcome::kept, kFirstOfGroup, std::nullopt, std::nullopt)) continue;
      auto done = set_ledger_outcome(conn, job_id, r.id, LedgerOutcome::kept, kFirstOfGroup, std::nullopt, std::nullopt);
      if (!done) return done;
      continue;
    }
    std::optional<std::string> target_path = first->label;
    if (already(r.present, LedgerOutcome::duplicate_of, kByteIdentical, first->id, target_path)) continue;
    auto done = set_ledger_outcome(conn, job_id, r.id, LedgerOutcome::duplicate_of, kByteIdentical, first->id,
                                   target_path);
    if (!done) return done;
  }
  auto unaccounted = conn.prepare(kUnaccountedSql);
  if (!unaccounted) return fail(unaccounted.error());
  unaccounted->bind(1, job_id);
  auto missing = unaccounted->query_int();
  if (!missing) return fail(missing.error());
  LU_ASSERT(missing->value_or(0) == 0);  // a ledger row for every stored file
  return tx->commit();
}

}  // namespace lu::db
