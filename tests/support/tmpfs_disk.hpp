// A second file system for one test: a small tmpfs mounted at a folder of the test and
// taken away (lazily) when dropped, for work that must land on another disk than the
// temporary folder's. Mounting needs the right to (root, as in CI): a test checks
// mounted() and skips with why() where it is not allowed.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace lu::test {

class TmpfsDisk {
 public:
  explicit TmpfsDisk(std::filesystem::path at, bool read_only = false, std::size_t bytes = 64 << 20)
      : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", flags, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) +
             "); this test needs a second file system and the right to mount one, as in CI";
    }
  }
  ~TmpfsDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  TmpfsDisk(const TmpfsDisk&) = delete;
  TmpfsDisk& operator=(const TmpfsDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return at_; }
  std::filesystem::path operator/(std::string_view name) const { return at_ / name; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace lu::test
