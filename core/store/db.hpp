// The job database: opening (with migrations), sources and disk facts, scanned file
// records, ledger rows and library copies. Assumes one connection per thread (or one
// shared connection under an outside mutex) and batches of up to 10,000 records; never
// builds SQL from a value (every value is a bound parameter) and never deletes a row of
// `files`, `ledger`, `library_files` or `sidecars` except when the same file is stored again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db_schema.hpp"
#include "core/base/error.hpp"
#include "core/store/scan_file_record.hpp"
#include "core/store/db_ledger_outcome.hpp"
#include "core/base/sqlite.hpp"

namespace lu::guard {
struct WritableRoots;
}

namespace lu::db {

using Connection = sqlite::Connection;
using Transaction = sqlite::Transaction;

// ---- opening ----

// Opens (creating when missing) the database file at `path` and brings its schema up to
// kSchemaVersion. The path must pass guard::check_writable (its refusal is answered as it
// is, nothing created); a missing parent folder is made under the roots. The connection
// has no SQLite mutex of its own, extended result codes, a 5000 ms busy timeout, WAL,
// synchronous NORMAL, foreign keys on, a page cache of up to 256 MiB and temporary
// storage in memory. A file above kSchemaVersion is opened without any step. Database
// failures are errors of kind other with SQLite's message; the connection is closed.
Result<Connection> open_job_db(const guard::WritableRoots& roots, const std::filesystem::path& path);

// For connections that live as long as the process: cuts the page cache to 16 MiB and
// frees the memory the connection holds now.
Status trim_memory(Connection& conn);

// Moves every page of the write-ahead log into the database file and empties the log,
// so that the database file alone holds the job (a clean exit calls it; a process that
// ends without it leaves its work in the log for SQLite's recovery). Never waits for
// another connection: when one's open read or write keeps part of the log, what can be
// moved is moved and the answer is "the write-ahead log is in use" (kind other). Other
// errors: the database's.
Status checkpoint(Connection& conn);

// Makes a job named "library" created now; answers its id.
Result<std::int64_t> create_job(Connection& conn);

// Whether the job's library build has started. The steps before the build (review
// decisions, organize renames, date repair) refuse once it has: the build places files
// by what they decided. The build sets the fact in the transaction that makes its run
// row (apply_runs), and nothing clears it, as nothing deletes that row; a job without a
// row in jobs has not started. The store keeps it because those steps come before the
// build in the engine's order and may not read the build's table.
Result<bool> build_started(Connection& conn, std::int64_t job_id);
// Records that the job's library build has started; the build calls it inside the
// transaction that makes its run row, so the fact and the row are never seen apart.
Status set_build_started(Connection& conn, std::int64_t job_id);

// The job's revision: a counter raised, inside the write's own transaction, by every
// write that a derived row or the organize plan depends on (a person's decisions, a
// rescan, the analysis save). The writers refresh what derives from it right after
// (organize::refresh_derived), so a read only reads; a kept answer is valid while the
// revision it was made at is current. 0 for a job that was never changed or is missing.
Result<std::int64_t> job_revision(Connection& conn, std::int64_t job_id);
// What a write changes: the inputs of the derived rows, or only what no derived row
// reads (a review decision), whose rows made at the old revision are still current.
enum class Touches { derived_inputs, decisions_only };
// Raises the job's revision by one and answers the new one.
Result<std::int64_t> bump_job_revision(Connection& conn, std::int64_t job_id,
                                       Touches touches = Touches::derived_inputs);
// The rows derived from a revision: the effective dates, and the stored organize plan.
enum class Derived { dates, plan };
// The revision the rows were last made at; none: never (or a job made before the counter).
Result<std::optional<std::int64_t>> derived_revision(Connection& conn, std::int64_t job_id, Derived rows);
// Whether the rows were made at the job's current revision.
Result<bool> derived_current(Connection& conn, std::int64_t job_id, Derived rows);
// Records that the rows were made at `revision`, read before their inputs were: only
// while that is still the job's revision (a write in between makes them stale). Answers
// whether it was recorded.
Result<bool> set_derived_revision(Connection& conn, std::int64_t job_id, Derived rows, std::int64_t revision);

// Starts a transaction ("BEGIN DEFERRED"); dropped without commit() it rolls back.
Result<Transaction> begin_transaction(Connection& conn);

// Whole seconds since 1970 of the wall clock, rounded down; 0 for a clock before 1970.
std::uint64_t now_secs();
std::uint64_t secs_since_epoch(std::chrono::system_clock::time_point t);

// ---- sources and disk facts ----

enum class SourceKind { folder, disk, takeout_zip, takeout_folder, amazon, icloud };
enum class DiskMedium { hdd, ssd };
enum class DiskOrigin { os, probe };

// The stored word of a kind ("folder", "takeout_zip", ...).
std::string_view source_kind_word(SourceKind k);
// Exact, case-sensitive: one of the six words, else none.
std::optional<SourceKind> parse_source_kind(std::string_view text);
std::string_view disk_medium_word(DiskMedium m);
std::string_view disk_origin_word(DiskOrigin o);

struct SourceRow {
  std::int64_t id = 0;
  SourceKind kind = SourceKind::folder;
  std::string path;  // as stored: bytes, not necessarily UTF-8
  bool read_only = false;
};

struct DiskFacts {
  std::optional<DiskMedium> medium;
  std::optional<DiskOrigin> origin;
  std::optional<double> seek_ms;
  std::optional<std::string> bus;
};

// The job's sources in ascending id order; an unknown kind word reads as folder. The
// first row that cannot be read ends the listing with its error.
Result<std::vector<SourceRow>> list_sources(Connection& conn, std::int64_t job_id);

// The folder of a source: the parent of an existing regular file (the zip of a Takeout
// zip source; empty when it has none), the path itself for anything else.
std::string source_folder(const std::string& source_path);

// Record what is known about a source's disk. No source with the id: nothing changes.
Status set_seek_ms(Connection& conn, std::int64_t source_id, double seek_ms);
Status set_disk_facts(Connection& conn, std::int64_t source_id, DiskMedium medium, DiskOrigin origin,
                      const std::optional<std::string>& bus);

// Facts of the job's sources that have a medium text or a seek time (others absent).
Result<std::map<std::int64_t, DiskFacts>> load_disk_facts(Connection& conn, std::int64_t job_id);
// Per source of load_disk_facts: true when it is on a spinning disk. A known medium
// decides alone; otherwise a seek time above 2.0 ms means spinning.
Result<std::map<std::int64_t, bool>> disk_facts_by_path(Connection& conn, std::int64_t job_id);

// ---- file records, ledger and library rows ----

struct LedgerEntry {
  LedgerOutcome outcome = LedgerOutcome::skipped;
  std::optional<std::string> reason;
  std::optional<std::int64_t> target_file_id;
};

// Stores the records as rows of `files` in chunks of 10,000, one transaction per chunk.
// A record whose (job, source, rel_path, zip_entry) was stored before replaces the old
// row: the old row's ledger, library and own sidecars rows are deleted, sidecars matched
// to it lose their match, and the new row gets a new id. A record's ledger entry and
// Takeout JSON part are written beside its row. The first failure rolls its chunk back
// and is answered; chunks committed before it stay. An empty list does nothing.
Status store_scanned_files(Connection& conn, std::int64_t job_id, std::span<const scan::FileRecord> records);

// Records (or replaces) the one ledger row of a file: all four values are replaced, an
// absent target clears a recorded one.
Status set_ledger_outcome(Connection& conn, std::int64_t job_id, std::int64_t file_id, LedgerOutcome outcome,
                          std::string_view reason, std::optional<std::int64_t> target_file_id,
                          const std::optional<std::string>& target_path);

// The ledger reason of a file row that the last complete walk of its source no longer found.
inline constexpr std::string_view kNotFoundReason = "not found at the last scan";

// Marks stored files that a complete walk of their source no longer found: ledger
// unreadable with kNotFoundReason, and their own sidecar links cleared (the row stays, so
// the ledger still accounts for the file). One transaction.
Status mark_not_found(Connection& conn, std::int64_t job_id, std::span<const std::int64_t> file_ids);

// Removes the ledger row of a file when it says that its last read failed ("read failed: "),
// so a later successful read puts the file back among the readable ones.
Status clear_read_failure(Connection& conn, std::int64_t file_id);

// Records a BLAKE3 learned after the scan. A file without one gets it; the same value
// again does nothing. Errors: not-found "no file <id>"; invalid-data when a different
// value is recorded (nothing is ever overwritten).
Status record_blake3(Connection& conn, std::int64_t file_id, std::string_view blake3);

// Records a library copy of a file. A second copy of the file, or a second file at the
// same path of the job, fails with the database's constraint error.
Status insert_library_file(Connection& conn, std::int64_t file_id, std::int64_t job_id, std::string_view dest_path,
                           std::string_view blake3, std::uint64_t size);

// The file's ledger row (an unknown outcome word reads as skipped), none without one.
Result<std::optional<LedgerEntry>> ledger_entry(Connection& conn, std::int64_t file_id);
// The file's library path, none when it has no copy.
Result<std::optional<std::string>> library_dest_path(Connection& conn, std::int64_t file_id);
// True when a library copy or an extra file (XMP sidecar, saved JPEG head) of the job
// already uses exactly this path text (case-sensitive).
Result<bool> library_path_taken(Connection& conn, std::int64_t job_id, std::string_view dest_path);

}  // namespace lu::db
