/*
 * Keeps two process-wide atomic counters and answers the metering hooks with fixed results; only
 * volume_key asks the file system.
 */
#include "core/store/srcio.hpp"
#include "core/platform/fs_calls.hpp"

#include <sys/stat.h>

namespace lu::srcio {

std::atomic<std::uint64_t> bytes_read{0};
std::atomic<std::uint64_t> handle_counter{1};

// fetch_add returns the value before the addition, so the first call yields 1. Relaxed order still
// makes ids unique, but it orders no other memory between threads.
std::uint64_t next_handle() { return handle_counter.fetch_add(1, std::memory_order_relaxed); }

void add_bytes_read(std::uint64_t n) { bytes_read.fetch_add(n, std::memory_order_relaxed); }

void account_read(DeviceIndex, std::uint64_t, std::uint64_t, std::uint64_t) {}

void pace_listing(const std::filesystem::path&, std::uint64_t) {}

void account_write(const std::filesystem::path&, std::uint64_t) {}

bool is_under_target(const std::filesystem::path&) { return false; }

std::optional<DeviceIndex> device_for_path(const std::filesystem::path&) { return std::nullopt; }

std::uint64_t volume_key(const std::filesystem::path& path) {
  struct stat st {};
  if (platform::sys::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_dev);
}

}  // namespace lu::srcio
