// The safe-to-erase gate: per source of the job, whether its originals may now go, judged
// by three proofs in a fixed order (every file accounted for and in the library; the
// library read back cleanly after its last change; a matching backup on another disk that
// is reachable now), each with one sentence for the person. It only reads (apart from
// creating its two run tables on first use) and never erases anything.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/build/apply_run.hpp"
#include "core/cloud/gate_records.hpp"
#include "core/store/db.hpp"

namespace lu::gate {

// The build's state word and the time of its last change.
struct ApplyState {
  apply::RunState state = apply::RunState::running;
  std::int64_t updated_at = 0;
};

struct GateItem {
  std::string id;  // "ledger_complete", "library_verified", "second_copy"
  bool pass = false;
  std::string reason;
  std::optional<std::int64_t> at;  // the verify or backup the sentence speaks of
};

struct SourceGate {
  std::int64_t source_id = 0;
  std::string source_path;  // lossy UTF-8
  std::string source_kind;
  bool safe = false;
  std::vector<GateItem> items;  // ledger_complete, library_verified, second_copy
  std::string explanation;
};

struct GateStatus {
  bool safe = false;
  std::vector<SourceGate> sources;
  std::string explanation;
};

// The job's build state; none before the first build.
Result<std::optional<ApplyState>> apply_state(sqlite::Connection& conn, std::int64_t job_id);

// The newest verify run of the job, if any.
Result<std::optional<VerifyRun>> latest_verify_run(sqlite::Connection& conn, std::int64_t job_id);

// The library-wide items; computed once and shared by every source.
Result<GateItem> library_verified_item(sqlite::Connection& conn, std::int64_t job_id,
                                       const std::optional<ApplyState>& state);
Result<GateItem> second_copy_item(sqlite::Connection& conn, std::int64_t job_id,
                                  const std::optional<ApplyState>& state);

// The seven counts of a source's ledger item.
struct LedgerCounts {
  std::int64_t total = 0, no_outcome = 0, dangling = 0, not_in_library = 0, skipped = 0, package = 0, unreadable = 0;
};

// One source's counts, by the seven count statements.
Result<LedgerCounts> ledger_counts(sqlite::Connection& conn, std::int64_t job_id, std::int64_t source_id);
// The same counts for every source of the job that has files (a source without files is
// absent), from ordered reads of narrow indexes in one read transaction (the caller's,
// when it holds one). The connection's page cache size is the same afterwards.
Result<std::map<std::int64_t, LedgerCounts>> ledger_counts(sqlite::Connection& conn, std::int64_t job_id);
// The statements that census runs, in order (?1 job, ?2 source where bound), so that
// their query plans can be looked at.
std::span<const std::string_view> census_statements();
// The ledger item of those counts.
GateItem ledger_item(const LedgerCounts& counts);

// One source's gate: its own ledger item, then the two given items.
Result<SourceGate> gate_for_source(sqlite::Connection& conn, std::int64_t job_id, const db::SourceRow& source,
                                   const GateItem& library, const GateItem& second_copy);
// The same with the source's counts already taken.
SourceGate gate_for_source(const db::SourceRow& source, const LedgerCounts& counts, const GateItem& library,
                           const GateItem& second_copy);

// The seven count statements of the ledger item, in the order they are taken (?1 job,
// ?2 source), so that their query plans can be looked at.
std::span<const std::string_view> ledger_count_statements();

// Every source of the job, the verdict and one explanation for all.
Result<GateStatus> gate_status(sqlite::Connection& conn, std::int64_t job_id);
// The gate of one source of the job; none when the job has no such source.
Result<std::optional<SourceGate>> source_gate(sqlite::Connection& conn, std::int64_t job_id, std::int64_t source_id);

// "12.5 MB" below 2^30 bytes, else "3.0 GB" (binary units, one decimal).
std::string format_size(std::uint64_t bytes);
// "2026-12-17 19:05 UTC"; empty outside the calendar's range.
std::string format_time(std::int64_t unix_seconds);

// The reason of the first failing item, looking at every source's first item before any
// second item, and so on.
std::optional<std::string> first_failing_reason(const std::vector<SourceGate>& gates);

}  // namespace lu::gate
