// The mount table of this process (/proc/self/mountinfo): which file system, device and
// source lie under each mount point. Used to tell whole disks from folders and to find
// the block device under a path. Reads only; never mounts or changes anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lu::platform {

struct MountEntry {
  std::uint32_t major = 0;   // device numbers of the mounted file system (st_dev)
  std::uint32_t minor = 0;
  std::string mount_point;   // octal escapes (\040 for a blank) decoded
  std::string fs_type;       // "ext4", "tmpfs", "nfs4", "fuse.sshfs", ...
  std::string source;        // "/dev/sda1", "tmpfs", "server:/export", ...
};

// Parses mountinfo text; lines that do not have the expected fields are skipped.
// Entries keep the file's order (a later entry over the same point hides earlier ones).
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The current mount table; empty when it cannot be read.
std::vector<MountEntry> read_mounts(const std::filesystem::path& file = "/proc/self/mountinfo");

// The entry whose mount point is the longest whole-component prefix of `path` (an
// absolute, resolved path); nullptr when none (an empty table).
const MountEntry* mount_containing(const std::vector<MountEntry>& mounts, std::string_view path);

}  // namespace lu::platform
