// The scan pool driver: runs the side-store pass on the scan's data-parallel pool over
// the items of the side channel until that channel is closed and drained, and sends
// every finished record on to the driver. Holds at most one item per pool thread; never
// drops an item while the pass works, so every read file reaches the database.
#pragma once

#include <cstdint>

#include "core/base/budget.hpp"
#include "core/scan/scan_channel.hpp"
#include "core/scan/scan_types.hpp"

namespace lu::scan {

// The number of pool threads: `pool_threads` when given and above 0, else one per
// online processor (at least 1).
unsigned pool_size(const ScanOptions& options);

// Body of the scan pool driver. Items whose pass fails inside are logged, counted in
// `failed` and the rest goes on; the caller turns `failed` into the scan's error.
void run_pool_driver(Channel<sidestore::PassItem>& side, sidestore::PassContext& ctx);

}  // namespace lu::scan
