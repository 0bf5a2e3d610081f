// Source-I/O metering: the one place where reads from sources are counted. It keeps the
// process-wide count of source bytes read and the read-handle ids, and offers the hooks
// that readers, the walker, the write guard and staging call at fixed points. On this
// platform no device is metered: the hooks record and delay nothing, but callers make
// the calls all the same. It never reads file contents and never blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace lu::srcio {

// Index of a metered device (none exists on this platform).
using DeviceIndex = std::uint32_t;

// Bytes read from source files since the process started; only grows. Readers of
// source files add the count of every successful read (hashing reads do not).
extern std::atomic<std::uint64_t> bytes_read;

// The next read-handle id; the first id handed out is 1.
extern std::atomic<std::uint64_t> handle_counter;

// Takes the next read-handle id (atomic fetch-and-add).
std::uint64_t next_handle();

// Adds n to bytes_read.
void add_bytes_read(std::uint64_t n);

// Hooks: no effect on this platform.
void account_read(DeviceIndex device, std::uint64_t handle, std::uint64_t offset, std::uint64_t bytes);
void pace_listing(const std::filesystem::path& folder, std::uint64_t entries);
void account_write(const std::filesystem::path& path, std::uint64_t bytes);

// Whether a path lies under the metered write target: false for every path.
bool is_under_target(const std::filesystem::path& path);

// The metered device of a path: none for every path.
std::optional<DeviceIndex> device_for_path(const std::filesystem::path& path);

// The device number (the full st_dev) of the path's status, following symbolic links;
// 0 when the status cannot be read. Two paths on one volume answer the same number.
std::uint64_t volume_key(const std::filesystem::path& path);

}  // namespace lu::srcio
