#include "core/source/disktype.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform/mounts.hpp"

namespace lu::disktype {

namespace fs = std::filesystem;

namespace {

// Stacked devices deeper than this are not followed (and a loop in a broken tree ends).
constexpr int kMaxDepth = 8;

// File systems whose "disk" is memory, another file system or the network: the medium
// under them cannot be told, and their speed is not the speed of a local disk.
constexpr std::array<std::string_view, 17> kNoDiskTypes = {
    "tmpfs", "ramfs", "overlay", "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph",
    "glusterfs", "fuse.sshfs", "fuse.rclone", "davfs", "virtiofs", "lustre"};

bool is_no_disk_type(std::string_view t) {
  for (auto n : kNoDiskTypes)
    if (t == n) return true;
  return false;
}

std::optional<std::string> read_first_line(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

enum class Bus { unknown, usb, nvme, sata, mmc, virtual_disk };

bool is_ata_port(std::string_view c) {
  return c.size() > 3 && c.starts_with("ata") && c[3] >= '0' && c[3] <= '9';
}

// The bus from the device's place in the sysfs device tree. A USB enclosure may hold a
// SATA disk: the USB link is what limits it, so USB is looked for first.
Bus bus_of(const fs::path& device) {
  bool usb = false, nvme = false, mmc = false, ata = false, virt = false;
  for (const auto& part : device) {
    std::string_view c = part.native();
    usb = usb || c.starts_with("usb");
    nvme = nvme || c.starts_with("nvme");
    mmc = mmc || c.starts_with("mmc");
    ata = ata || is_ata_port(c);
    virt = virt || c.starts_with("virtio") || c.starts_with("xen") || c.starts_with("vbd-");
  }
  if (virt) return Bus::virtual_disk;
  if (usb) return Bus::usb;
  if (nvme) return Bus::nvme;
  if (mmc) return Bus::mmc;
  if (ata) return Bus::sata;
  return Bus::unknown;
}

std::optional<std::string> bus_text(Bus b) {
  switch (b) {
    case Bus::usb: return "USB";
    case Bus::nvme: return "NVMe";
    case Bus::sata: return "SATA";
    case Bus::mmc: return "MMC";
    default: return std::nullopt;
  }
}

// A partition's directory sits inside its disk's directory and holds a "partition" file.
fs::path whole_disk(const fs::path& device) {
  std::error_code ec;
  if (fs::exists(device / "partition", ec)) return device.parent_path();
  return device;
}

std::vector<fs::path> slaves_of(const fs::path& disk) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(disk / "slaves", ec), end; !ec && it != end; it.increment(ec))
    if (auto r = resolved(it->path())) out.push_back(whole_disk(*r));
  return out;
}

bool is_virtual_device(const fs::path& sys_root, const fs::path& disk) {
  auto virt = resolved(sys_root / "devices" / "virtual");
  if (!virt) return false;
  auto [a, b] = std::mismatch(virt->begin(), virt->end(), disk.begin(), disk.end());
  return a == virt->end();
}

std::optional<DiskAnswer> answer_for_disk(const fs::path& sys_root, const fs::path& disk, int depth);

// A stacked device (device mapper, md) is as slow as the slowest disk beneath it.
std::optional<DiskAnswer> answer_for_stack(const fs::path& sys_root, const std::vector<fs::path>& slaves,
                                           int depth) {
  std::optional<DiskAnswer> out;
  for (const auto& s : slaves) {
    auto a = answer_for_disk(sys_root, s, depth + 1);
    if (!a) return std::nullopt;
    if (!out) {
      out = a;
      continue;
    }
    out->solid_state = out->solid_state && a->solid_state;
    if (out->bus != a->bus) out->bus.reset();
  }
  return out;
}

std::optional<DiskAnswer> answer_for_disk(const fs::path& sys_root, const fs::path& disk, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  auto slaves = slaves_of(disk);
  if (!slaves.empty()) return answer_for_stack(sys_root, slaves, depth);
  if (is_virtual_device(sys_root, disk)) return std::nullopt;  // loop, zram, nbd, ...
  Bus bus = bus_of(disk);
  if (bus == Bus::virtual_disk) return std::nullopt;
  auto rotational = read_first_line(disk / "queue" / "rotational");
  if (!rotational || (*rotational != "0" && *rotational != "1")) return std::nullopt;
  return DiskAnswer{*rotational == "0", bus_text(bus)};
}

const platform::MountEntry* mount_of(const std::vector<platform::MountEntry>& mounts,
                                     const fs::path& path, dev_t dev) {
  const platform::MountEntry* by_dev = nullptr;
  for (const auto& m : mounts)
    if (m.major == ::major(dev) && m.minor == ::minor(dev)) by_dev = &m;
  if (by_dev) return by_dev;
  auto real = resolved(path);
  return real ? platform::mount_containing(mounts, real->native()) : nullptr;
}

// The block device behind a mounted file system: its own device number when it has a
// real one, else (btrfs and others answer an anonymous number) its mount source.
std::optional<dev_t> block_device(dev_t dev, const platform::MountEntry* mount) {
  if (::major(dev) != 0) return dev;
  if (!mount || !mount->source.starts_with("/dev/")) return std::nullopt;
  struct stat st;
  if (::stat(mount->source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

}  // namespace

std::optional<DiskAnswer> probe_block_device(const fs::path& sys_root, std::uint32_t major,
                                             std::uint32_t minor) {
  auto device = resolved(sys_root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)));
  if (!device) return std::nullopt;
  return answer_for_disk(sys_root, whole_disk(*device), 0);
}

std::optional<DiskAnswer> probe(const fs::path& path) { return probe(path, SystemView{}); }

std::optional<DiskAnswer> probe(const fs::path& path, const SystemView& view) {
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto mounts = platform::read_mounts(view.mountinfo);
  const platform::MountEntry* mount = mount_of(mounts, path, st.st_dev);
  if (mount && is_no_disk_type(mount->fs_type)) return std::nullopt;
  auto dev = block_device(st.st_dev, mount);
  if (!dev) return std::nullopt;
  return probe_block_device(view.sys_root, ::major(*dev), ::minor(*dev));
}

}  // namespace lu::disktype
