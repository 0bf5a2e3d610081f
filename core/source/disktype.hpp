// Disk type probe: whether a path lies on a solid-state or a rotating disk, and over which
// bus, as the kernel describes the block device (sysfs). The scan plans its listing
// prefetch and records each source's disk facts from it. Reads the mount table and
// sysfs only; never fails: every obstacle answers none, and the scan then measures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lu::disktype {

struct DiskAnswer {
  bool solid_state = false;          // false: a rotating disk
  std::optional<std::string> bus;    // "USB", "NVMe", "SATA" or "MMC"; absent when untold
  bool operator==(const DiskAnswer&) const = default;
};

// Where the probe reads the system's description; tests point it at a fake tree.
struct SystemView {
  std::filesystem::path sys_root = "/sys";
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
};

// The disk under `path` (any path on the volume). None for a path with a NUL byte, a
// path whose status cannot be read, tmpfs, overlay and network file systems, loop and
// other virtual devices, virtual machine disks (virtio, xen: they claim to rotate even
// when fast), and a device without a rotational flag. Partitions are traced to their
// whole disk; device-mapper and md devices to the disks beneath them (rotating when any
// of them rotates; the bus only when all share it).
std::optional<DiskAnswer> probe(const std::filesystem::path& path);
std::optional<DiskAnswer> probe(const std::filesystem::path& path, const SystemView& view);

// The answer for the block device major:minor as described under `sys_root`.
std::optional<DiskAnswer> probe_block_device(const std::filesystem::path& sys_root,
                                             std::uint32_t major, std::uint32_t minor);

}  // namespace lu::disktype
