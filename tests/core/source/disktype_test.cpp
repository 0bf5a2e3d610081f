#include "core/source/disktype.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>

#include "core/platform/mounts.hpp"
#include "support/tempdir.hpp"

namespace lu::disktype {
namespace {

namespace fs = std::filesystem;
using lu::test::TempDir;
using lu::test::write_file;

// A small sysfs as the kernel lays it out: device folders under devices/, partitions
// inside their disk's folder, dev/block/MAJ:MIN links, slaves/ links of stacked devices.
class FakeSys {
 public:
  explicit FakeSys(const TempDir& dir) : root_(dir / "sys") {}
  const fs::path& root() const { return root_; }

  // A disk at `device_path` (below devices/) with an optional rotational flag.
  fs::path disk(const std::string& device_path, const std::string& dev, const char* rotational) {
    fs::path d = root_ / "devices" / device_path;
    fs::create_directories(d);
    if (rotational) write_file(d / "queue" / "rotational", std::string(rotational) + "\n");
    link_dev(dev, d);
    return d;
  }
  fs::path partition(const fs::path& disk, const std::string& name, const std::string& dev) {
    fs::path p = disk / name;
    write_file(p / "partition", "1\n");
    link_dev(dev, p);
    return p;
  }
  void slave(const fs::path& stacked, const fs::path& under) {
    fs::create_directories(stacked / "slaves");
    fs::create_symlink(under, stacked / "slaves" / under.filename());
  }

 private:
  void link_dev(const std::string& dev, const fs::path& target) {
    fs::create_directories(root_ / "dev" / "block");
    fs::create_symlink(target, root_ / "dev" / "block" / dev);
  }
  fs::path root_;
};

std::string show(const std::optional<DiskAnswer>& a) {
  if (!a) return "none";
  return std::string(a->solid_state ? "ssd" : "hdd") + (a->bus ? " " + *a->bus : "");
}

std::optional<DiskAnswer> at(const fs::path& sys, const std::string& dev) {
  auto colon = dev.find(':');
  return probe_block_device(sys, std::stoul(dev.substr(0, colon)), std::stoul(dev.substr(colon + 1)));
}

struct Machine {
  TempDir dir;
  FakeSys sys{dir};
  Machine() {
    fs::path sda = sys.disk("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda", "8:0", "1");
    sys.partition(sda, "sda1", "8:1");
    fs::path nvme = sys.disk("pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", "259:0", "0");
    fs::path nvme_p2 = sys.partition(nvme, "nvme0n1p2", "259:2");
    fs::path sdb = sys.disk(
        "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "8:16", "1");
    sys.partition(sdb, "sdb1", "8:17");
    sys.disk("platform/soc/mmc_host/mmc0/mmc0:0001/block/mmcblk0", "179:0", "0");
    fs::path dm0 = sys.disk("virtual/block/dm-0", "253:0", "0");
    sys.slave(dm0, nvme_p2);
    fs::path dm1 = sys.disk("virtual/block/dm-1", "253:1", "0");
    sys.slave(dm1, dm0);
    fs::path md0 = sys.disk("virtual/block/md0", "9:0", "0");
    sys.slave(md0, sda / "sda1");
    sys.slave(md0, nvme_p2);
    fs::path loop = sys.disk("virtual/block/loop0", "7:0", "1");
    fs::path dm2 = sys.disk("virtual/block/dm-2", "253:2", "0");
    sys.slave(dm2, loop);
    sys.disk("pci0000:00/0000:00:05.0/virtio2/block/vda", "254:0", "1");
    sys.disk("vbd-51712/block/xvda", "202:0", "0");
    sys.disk("pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0/block/sdc", "8:32", nullptr);
    sys.disk("pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0/block/sdd", "8:48", "2");
    sys.disk("pci0000:00/0000:00:10.0/host3/target3:0:0/3:0:0:0/block/sde", "8:64", "1");
  }
};

TEST(Disktype, BlockDevicesThroughSysfs) {
  Machine m;
  struct Case { std::string dev, want; };
  const Case cases[] = {
      {"8:0", "hdd SATA"},
      {"8:1", "hdd SATA"},     // a partition answers for its whole disk
      {"259:2", "ssd NVMe"},
      {"8:17", "hdd USB"},     // a USB enclosure, whatever disk it holds
      {"179:0", "ssd MMC"},
      {"253:0", "ssd NVMe"},   // device mapper over an NVMe partition
      {"253:1", "ssd NVMe"},   // stacked twice
      {"9:0", "hdd"},          // md over a rotating and a solid disk: rotating, bus unclear
      {"7:0", "none"},         // loop device: a file on some other disk
      {"253:2", "none"},       // device mapper over a loop device
      {"254:0", "none"},       // virtio claims to rotate whatever it is
      {"202:0", "none"},       // xen, likewise
      {"8:32", "none"},        // no rotational flag
      {"8:48", "none"},        // a flag that is neither 0 nor 1
      {"8:64", "hdd"},         // a bus the device path does not tell
      {"1:1", "none"},         // no such device
  };
  for (const auto& c : cases) EXPECT_EQ(show(at(m.sys.root(), c.dev)), c.want) << c.dev;
}

TEST(Disktype, SlaveLoopDoesNotHang) {
  TempDir dir;
  FakeSys sys(dir);
  fs::path a = sys.disk("virtual/block/dm-5", "253:5", "0");
  fs::path b = sys.disk("virtual/block/dm-6", "253:6", "0");
  sys.slave(a, b);
  sys.slave(b, a);
  EXPECT_EQ(show(at(sys.root(), "253:5")), "none");
}

// The whole probe on a real path, with the mount table and sysfs it reads replaced.
TEST(Disktype, ProbeOfAPathFollowsItsMount) {
  Machine m;
  struct stat st;
  ASSERT_EQ(::stat(m.dir.path().c_str(), &st), 0);
  std::string dev = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  if (major(st.st_dev) == 0) GTEST_SKIP() << "the temporary folder has no block device";
  fs::remove(m.sys.root() / "dev" / "block" / dev);
  fs::create_symlink(m.sys.root() / "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p2",
                     m.sys.root() / "dev" / "block" / dev);

  auto with_type = [&](const std::string& type) {
    write_file(m.dir / "mountinfo", "27 1 " + dev + " / / rw,relatime - " + type + " /dev/x rw\n");
    return probe(m.dir.path(), SystemView{m.sys.root(), m.dir / "mountinfo"});
  };
  EXPECT_EQ(show(with_type("ext4")), "ssd NVMe");
  for (const char* type : {"nfs4", "cifs", "tmpfs", "overlay", "fuse.sshfs"})
    EXPECT_EQ(show(with_type(type)), "none") << type;
}

// btrfs and others give files an anonymous device number; the mount source names the disk.
TEST(Disktype, AnonymousDeviceIsTracedThroughTheMountSource) {
  Machine m;
  struct stat shm;
  if (::stat("/dev/shm", &shm) != 0 || major(shm.st_dev) != 0) GTEST_SKIP() << "no anonymous device";
  fs::path block;
  for (const auto& e : fs::directory_iterator("/dev")) {
    struct stat st;
    if (::stat(e.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      block = e.path();
      break;
    }
  }
  if (block.empty()) GTEST_SKIP() << "no block device node";
  struct stat bs;
  ASSERT_EQ(::stat(block.c_str(), &bs), 0);
  std::string rdev = std::to_string(major(bs.st_rdev)) + ":" + std::to_string(minor(bs.st_rdev));
  fs::remove(m.sys.root() / "dev" / "block" / rdev);
  fs::create_symlink(m.sys.root() / "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda",
                     m.sys.root() / "dev" / "block" / rdev);
  std::string anon = std::to_string(major(shm.st_dev)) + ":" + std::to_string(minor(shm.st_dev));
  write_file(m.dir / "mountinfo", "30 25 " + anon + " / /dev/shm rw - btrfs " + block.string() + " rw\n");
  EXPECT_EQ(show(probe("/dev/shm", SystemView{m.sys.root(), m.dir / "mountinfo"})), "hdd SATA");
}

TEST(Disktype, NoAnswerWithoutADisk) {
  EXPECT_EQ(show(probe("/nonexistent/path")), "none");
  EXPECT_EQ(show(probe(std::string("/tmp\0x", 6))), "none");
  EXPECT_EQ(show(probe("/proc")), "none");       // proc: no device at all
  if (fs::exists("/dev/shm")) EXPECT_EQ(show(probe("/dev/shm")), "none");  // tmpfs
}

TEST(Disktype, MountInfoParsing) {
  const char* text =
      "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
      "36 35 98:0 /mnt1 /mnt/my\\040disk rw,noatime master:1 shared:2 - ext3 /dev/sdb1 rw\n"
      "garbage line\n"
      "40 27 0:50 / /mnt/my\\040disk/nested rw - nfs4 server:/export rw\n";
  auto mounts = platform::parse_mountinfo(text);
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[2].mount_point, "/mnt/my disk");
  EXPECT_EQ(mounts[2].fs_type, "ext3");
  EXPECT_EQ(mounts[2].source, "/dev/sdb1");
  EXPECT_EQ(mounts[2].major, 98u);
  struct Case { std::string path, want; };
  const Case cases[] = {
      {"/mnt/my disk/a.jpg", "/mnt/my disk"},
      {"/mnt/my disk", "/mnt/my disk"},
      {"/mnt/my disk/nested/x", "/mnt/my disk/nested"},
      {"/mnt/my diskette", "/"},     // whole components only
      {"/proc/self", "/proc"},
      {"/home", "/"},
  };
  for (const auto& c : cases) {
    auto* m = platform::mount_containing(mounts, c.path);
    ASSERT_NE(m, nullptr) << c.path;
    EXPECT_EQ(m->mount_point, c.want) << c.path;
  }
}

}  // namespace
}  // namespace lu::disktype
