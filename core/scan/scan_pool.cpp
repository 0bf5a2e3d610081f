/*
 * Runs the side-store pass in parallel: one looping task per configured thread takes items off a
 * shared channel until receive yields nothing.
 */
#include "core/scan/scan_pool.hpp"

#include <thread>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "core/base/diag_panic.hpp"

namespace lu::scan {

namespace {

void process(sidestore::PassItem item, sidestore::PassContext& ctx) { sidestore::process_file(std::move(item), ctx); }

}  // namespace

unsigned pool_size(const ScanOptions& options) {
  if (options.pool_threads && *options.pool_threads > 0) return *options.pool_threads;
  return std::max(1u, std::thread::hardware_concurrency());
}

void run_pool_driver(Channel<sidestore::PassItem>& side, sidestore::PassContext& ctx) {
  tbb::task_arena arena(static_cast<int>(ctx.threads));
  arena.execute([&] {
    tbb::task_group group;
    for (unsigned i = 0; i < ctx.threads; ++i) {
      group.run([&] {
        while (auto item = side.receive()) {
          // A failed item only raises the flag, so its task keeps receiving; if tasks ended on
          // failure, nobody might be left to drain the channel.
          if (!diag::run_guarded([&] { process(std::move(*item), ctx); })) ctx.failed = true;
        }
      });
    }
    group.wait();
  });
}

}  // namespace lu::scan
