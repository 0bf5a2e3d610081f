// The scan driver: the core of one scan. Groups the sources by device, enumerates every
// group in parallel, loads what earlier scans stored (so unchanged files are not read
// again), runs one reading worker per device beside the side-store pass on a pool,
// stores the records 10,000 to a transaction, and then runs the completing passes and
// the totals. Only this thread writes to the database while the others run; memory in
// flight is bounded by the side channel (64 items) and the read gate, and the decode
// results kept for copies by the decode share's budget. A cancel keeps
// every record received; nothing here removes a stored row.
#pragma once

#include <cstdint>
#include <vector>

#include "core/store/db.hpp"
#include "core/base/error.hpp"
#include "core/scan/scan_run.hpp"
#include "core/scan/scan_totals.hpp"
#include "core/scan/scan_types.hpp"

namespace lu::scan {

// The scan's placeholder test: the entry's file flags carry the dataless bit 0x40000000.
bool placeholder_test_dataless(const std::filesystem::path& path, const sources::EntryMeta& meta);

// A device group: the sources whose roots lie on one device, in the given order.
struct DeviceGroup {
  std::uint64_t key = 0;  // the root's device number (following links), 0 when it cannot be examined
  std::vector<db::SourceRow> sources;
};

// Groups in ascending key order.
std::vector<DeviceGroup> device_groups(const std::vector<db::SourceRow>& sources);

// Scans `sources` of the job with the job's own connection. Answers the job's totals
// with `complete` true when every file was handed on and nothing stopped the run, or
// the first error (of storing, staging, a preparation statement, a pass, or a thread
// that could not start or ended abnormally). Batches committed before an error stay.
Result<ScanTotals> run_scan(db::Connection& conn, std::int64_t job_id, const std::vector<db::SourceRow>& sources,
                            const ScanOptions& options, ScanRun& run);

}  // namespace lu::scan
