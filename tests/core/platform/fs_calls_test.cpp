// The file-system door: a test table replaces the system's for the whole process and
// gives it back, writers' calls really pass through it, and the never-replacing move
// keeps its promise on its fallback path too.
#include "core/platform/fs_calls.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/platform/fs.hpp"
#include "core/store/guard.hpp"
#include "support/fault_fs.hpp"
#include "support/tempdir.hpp"

namespace lu::platform {
namespace {

namespace fs = std::filesystem;
using test::FaultFs;
using test::FsFault;
using test::FsOp;

TEST(FsCalls, ATestTableStandsInUntilItIsDroppedAndCountsEveryWritersCall) {
  EXPECT_EQ(&fs_calls(), &system_fs_calls());
  test::TempDir tmp;
  auto roots = guard::writable_root(tmp / "root");
  ASSERT_TRUE(roots);
  {
    FaultFs counting;
    EXPECT_NE(&fs_calls(), &system_fs_calls());
    ASSERT_TRUE(guard::write_atomic(*roots, roots->roots.front() / "a.txt", std::string_view("bytes")));
    // The file's write, its sync and the folder's, and the move into place.
    EXPECT_EQ(counting.calls(FsOp::write), 1);
    EXPECT_EQ(counting.calls(FsOp::sync), 2);
    EXPECT_EQ(counting.calls(FsOp::rename), 1);
    EXPECT_GE(counting.calls(FsOp::open), 2);
  }
  EXPECT_EQ(&fs_calls(), &system_fs_calls());
}

TEST(FsCalls, TheLinkFallbackNeverReplacesAnExistingName) {
  test::TempDir tmp;
  test::write_file(tmp / "from", "new");
  test::write_file(tmp / "to", "old");
  auto dir = open_dir_nofollow(tmp.path());
  ASSERT_TRUE(dir);
  {
    // No exclusive rename on this file system: link and unlink stand in for it.
    FaultFs no_exclusive_rename(FsFault{.op = FsOp::rename, .nth = 1, .err = EINVAL, .and_after = true});
    auto moved = rename_noreplace_at(dir->get(), "from", dir->get(), "to");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, ErrorKind::already_exists);
    EXPECT_EQ(test::read_file(tmp / "to"), "old");
    EXPECT_EQ(test::read_file(tmp / "from"), "new");

    ASSERT_TRUE(rename_noreplace_at(dir->get(), "from", dir->get(), "free"));
    EXPECT_TRUE(no_exclusive_rename.fired());
  }
  EXPECT_FALSE(fs::exists(tmp / "from"));
  EXPECT_EQ(test::read_file(tmp / "free"), "new");
}

TEST(FsCalls, ListingAnswersEveryNameOrTheListingsError) {
  test::TempDir tmp;
  for (const char* n : {"a", "b", "c"}) test::write_file(tmp / n, "");
  auto names = list_names(tmp.path());
  ASSERT_TRUE(names);
  EXPECT_EQ(std::set<std::string>(names->begin(), names->end()), (std::set<std::string>{"a", "b", "c"}));
  {
    FaultFs failing(FsFault{.op = FsOp::list, .nth = 2, .err = EIO});
    auto cut = list_names(tmp.path());
    ASSERT_FALSE(cut) << "a listing cut short answered part of the names";
  }
  EXPECT_EQ(list_names(tmp / "missing").error().kind, ErrorKind::not_found);
}

}  // namespace
}  // namespace lu::platform
