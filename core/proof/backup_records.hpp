// The history of backup runs: one backup_runs row for every run that reached its end,
// finished or stopped. The gate reads the newest row; the page lists them all. The table
// is made by the job database's schema (core/store/db_schema.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/words.hpp"

namespace lu::backup {

// A backup run makes and proves a new copy (create) or re-reads an existing one (verify).
enum class BackupKind { create, verify };
// How a finished run ended, as backup_runs stores it.
enum class BackupResult { ok, failed, cancelled };

}  // namespace lu::backup

namespace lu {

template <>
struct WordTable<backup::BackupKind> {
  static constexpr std::string_view what = "backup kind";
  static constexpr std::array<std::string_view, 2> words = {"create", "verify"};
};

template <>
struct WordTable<backup::BackupResult> {
  static constexpr std::string_view what = "backup result";
  static constexpr std::array<std::string_view, 3> words = {"ok", "failed", "cancelled"};
};

}  // namespace lu

namespace lu::backup {

struct BackupRecord {
  std::int64_t id = 0;
  BackupKind kind = BackupKind::create;
  std::string path;
  std::string library;
  std::int64_t started_at = 0;
  std::int64_t finished_at = 0;
  std::uint64_t files = 0, bytes = 0, ok_files = 0, copied = 0, already_there = 0, missing = 0,
                mismatched = 0, conflicts = 0, unreadable = 0;
  std::optional<BackupResult> result;  // none while the run is under way
  bool same_volume = false;
  std::string manifest_fingerprint;
  std::vector<std::string> detail;
};


// The end of a run: sets finished_at (now) and the result ("cancelled" when stopped,
// "failed" when any problem was counted or nothing was found good), inserts the row and
// sets the record's id. Nothing is written when the insert fails.
Status store_record(sqlite::Connection& conn, std::int64_t job_id, BackupRecord& record, bool cancelled);

// The columns of one row, in the order of the record, as every query of the table selects them.
extern const char* const kRecordColumns;
Result<BackupRecord> read_record(const sqlite::Statement& row);

// The job's records, newest first.
Result<std::vector<BackupRecord>> list_records(sqlite::Connection& conn, std::int64_t job_id);

}  // namespace lu::backup
