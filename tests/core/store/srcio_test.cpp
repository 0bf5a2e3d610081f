/*
 * Checks the helpers around reading source files: a key that tells volumes apart, lookups that
 * find no metered device for ordinary paths, and process-wide counters for handles and bytes read.
 */
#include "core/store/srcio.hpp"

#include <gtest/gtest.h>

#include "support/tempdir.hpp"

namespace lu::srcio {
namespace {

namespace fs = std::filesystem;

TEST(Srcio, VolumeKeyFollowsLinksAndAnswersZeroForMissingPaths) {
  lu::test::TempDir tmp;
  lu::test::write_file(tmp / "a", "a");
  lu::test::write_file(tmp / "sub" / "b", "b");
  // On Linux /proc is a file system of its own, so following the link must change the key.
  fs::create_directory_symlink("/proc", tmp / "proc-link");
  EXPECT_NE(volume_key(tmp / "a"), 0u);
  EXPECT_EQ(volume_key(tmp / "a"), volume_key(tmp / "sub" / "b"));
  EXPECT_EQ(volume_key(tmp / "missing"), 0u);
  EXPECT_EQ(volume_key(tmp / "proc-link"), volume_key("/proc"));
  EXPECT_NE(volume_key(tmp / "proc-link"), volume_key(tmp / "a"));
}

TEST(Srcio, NoPathIsMeteredAndHandlesCountUp) {
  lu::test::TempDir tmp;
  for (const fs::path& p : {tmp.path(), tmp / "library" / "x.jpg", fs::path("/")}) {
    EXPECT_FALSE(is_under_target(p));
    EXPECT_FALSE(device_for_path(p).has_value());
  }
  std::uint64_t first = next_handle();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(next_handle(), first + 1);
  std::uint64_t before = bytes_read.load();
  add_bytes_read(10);
  // The counter is shared, so other reads may raise it by more than 10.
  EXPECT_GE(bytes_read.load(), before + 10);
}

}  // namespace
}  // namespace lu::srcio
