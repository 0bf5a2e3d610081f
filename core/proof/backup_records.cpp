/*
 * Writes finished runs to the backup_runs table and reads those of one job back, newest first.
 * Storing also completes the caller's record with its finish time, result and row id. Reading goes
 * row by row through read_record, which relies on the column order of kRecordColumns.
 */
#include "core/proof/backup_records.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

namespace lu::backup {

// read_record takes these columns by position, id at 0 to detail at 18, so a change of order or
// number must be made in both places.
const char* const kRecordColumns =
    "id, kind, path, library, started_at, finished_at, files, bytes, ok_files, copied, already_there, "
    "missing, mismatched, conflicts, unreadable, result, same_volume, manifest_fingerprint, detail";

namespace {

using nlohmann::json;

std::int64_t now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : s;
}

// Cancellation wins over any problem counted so far. Without problems the counts must still add
// up: 10 files with 9 ok is failed, and so is a run of 0 files.
BackupResult result_of(const BackupRecord& r, bool cancelled) {
  if (cancelled) return BackupResult::cancelled;
  if (r.missing + r.mismatched + r.conflicts + r.unreadable > 0) return BackupResult::failed;
  return r.files > 0 && r.ok_files == r.files ? BackupResult::ok : BackupResult::failed;
}

// Parsing without exceptions yields a discarded value for broken text, which is no array and so
// gives an empty list. One element that is not a string drops the whole list: ["a", 1] gives
// nothing.
std::vector<std::string> parse_detail(const std::string& text) {
  const json j = json::parse(text, nullptr, false);
  std::vector<std::string> out;
  if (!j.is_array()) return out;
  for (const auto& e : j) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace


// The finish time and result are set before the insert, so they stay changed in r when the insert
// fails; the id is set only after it succeeds.
Status store_record(sqlite::Connection& conn, std::int64_t job_id, BackupRecord& r, bool cancelled) {
  r.finished_at = now_seconds();
  r.result = result_of(r, cancelled);
  auto st = conn.prepare(
      "INSERT INTO backup_runs(job_id, kind, path, library, started_at, finished_at, files, bytes, ok_files, "
      "copied, already_there, missing, mismatched, conflicts, unreadable, result, same_volume, "
      "manifest_fingerprint, detail)\n"
      "    VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19)");
  if (!st) return fail(st.error());
  // Problem texts hold file names, which may not be valid UTF-8. The replace handler substitutes
  // such bytes, where the default one would throw.
  const std::string detail = json(r.detail).dump(-1, ' ', false, json::error_handler_t::replace);
  st->bind_all(job_id, to_word(r.kind), r.path, r.library, r.started_at, r.finished_at, r.files, r.bytes, r.ok_files,
               r.copied, r.already_there, r.missing, r.mismatched, r.conflicts, r.unreadable, to_word(*r.result),
               r.same_volume, r.manifest_fingerprint, detail);
  if (auto ran = st->run(); !ran) return ran;
  r.id = conn.last_insert_rowid();
  return {};
}

Result<BackupRecord> read_record(const sqlite::Statement& row) {
  // Refusing NULL in all 19 columns first is what lets the reads below dereference without a test
  // of their own.
  for (int col = 0; col < 19; ++col) {
    if (row.is_null(col)) return fail(Error::invalid_data("backup_runs: a NULL where a value belongs"));
  }
  BackupRecord r;
  r.id = *row.int64(0);
  auto kind = from_word<BackupKind>(*row.text(1));
  if (!kind) return fail(std::move(kind.error()));
  r.kind = *kind;
  r.path = *row.text(2);
  r.library = *row.text(3);
  r.started_at = *row.int64(4);
  r.finished_at = *row.int64(5);
  // The pointers follow columns 6 to 14 in order: index 3, copied, is read from column 9.
  std::uint64_t* counts[] = {&r.files,   &r.bytes,      &r.ok_files,  &r.copied,    &r.already_there,
                             &r.missing, &r.mismatched, &r.conflicts, &r.unreadable};
  for (int i = 0; i < 9; ++i) *counts[i] = static_cast<std::uint64_t>(*row.int64(6 + i));
  auto result = from_word<BackupResult>(*row.text(15));
  if (!result) return fail(std::move(result.error()));
  r.result = *result;
  r.same_volume = *row.int64(16) != 0;
  r.manifest_fingerprint = *row.text(17);
  r.detail = parse_detail(*row.text(18));
  return r;
}

Result<std::vector<BackupRecord>> list_records(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare(std::string("SELECT ") + kRecordColumns +
                         " FROM backup_runs WHERE job_id=?1 ORDER BY id DESC");
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  std::vector<BackupRecord> out;
  // One row that cannot be read fails the whole list; the rows gathered before it are not
  // answered.
  auto done = st->each_row([&](const sqlite::Statement& row) -> Status {
    auto r = read_record(row);
    if (!r) return fail(r.error());
    out.push_back(std::move(*r));
    return {};
  });
  if (!done) return fail(done.error());
  return out;
}

}  // namespace lu::backup
