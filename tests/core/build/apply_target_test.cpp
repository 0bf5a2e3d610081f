// The library target check (every refusal code, links resolved before the source test)
// and the default destination of a kept file.
#include "core/build/apply_target.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/build_job.hpp"
#include "support/process.hpp"

namespace lu::apply {
namespace {
namespace fs = std::filesystem;

// Folds the three possible answers into one string, so a table row needs a single comparison. The
// "error: " prefix keeps a check that failed to run from matching a refusal code.
std::string checked(test::BuildDb& db, const std::string& path) {
  auto r = check_target(db.conn, db.job, path);
  if (!r) return "error: " + r.error().text;
  if (auto* refused = std::get_if<TargetRefused>(&*r)) return refused->code;
  return "ok " + std::get<TargetOk>(*r).folder.string();
}

TEST(ApplyTarget, EachRefusalCode) {
  test::BuildDb db;
  fs::path photos = db.dir / "photos";  // the job's source
  fs::create_directories(photos / "2019");
  // Shares the text prefix "photos" with the source without lying inside it, so a plain prefix
  // comparison would refuse it wrongly.
  fs::create_directories(db.dir / "photos2");
  test::write_file(db.dir / "a-file", "x");
  fs::create_symlink(photos, db.dir / "into-source");
  fs::create_symlink(db.dir / "nowhere", db.dir / "dangling");
  std::string base = fs::canonical(db.dir.path()).string();

  // A ".." is refused outright, while "//" and "." are tidied away. The root also contains the
  // source, yet its expected code is not_writable. A file as the last component gives
  // not_a_folder, but a file further up gives not_writable.
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"", "not_absolute"},
      {"Photos/Library", "not_absolute"},
      {base + "/photos2/../Library", "not_absolute"},
      {"/", "not_writable"},
      {base + "/a-file/Library", "not_writable"},  // the deepest existing part is a file
      {base + "/dangling/Library", "not_writable"},
      {base + "/photos", "inside_source"},
      {base + "/photos/Library", "inside_source"},
      {base + "/photos/2019", "inside_source"},
      {base + "/into-source/Library", "inside_source"},  // the link is resolved first
      {base, "contains_source"},
      {base + "/a-file", "not_a_folder"},
      {base + "/photos2", "ok " + base + "/photos2"},
      {base + "/photos2/New/Library", "ok " + base + "/photos2/New/Library"},
      {base + "//photos2/./Lib", "ok " + base + "/photos2/Lib"},
  };
  // All cases share one job and one folder tree, which works because the check leaves no folders
  // behind for the next case.
  for (const Case& c : cases) EXPECT_EQ(checked(db, c.path), c.expected) << "path: " << c.path;
  EXPECT_FALSE(fs::exists(db.dir / "photos2/New")) << "the check creates nothing";
}

TEST(ApplyTarget, ASourceThatIsGoneIsComparedAsStoredAndAFolderWithoutWriteAccessIsRefused) {
  test::BuildDb db;
  db.add_source("/no/such/disk/Photos");
  // The source's path cannot be resolved through the disk, so its stored text decides, both for a
  // library inside it and for one above it.
  EXPECT_EQ(checked(db, "/no/such/disk/Photos/Library"), "inside_source");
  EXPECT_EQ(checked(db, "/no/such"), "contains_source");
  std::string base = fs::canonical(db.dir.path()).string();
  fs::create_directories(db.dir / "locked");
  fs::permissions(db.dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // The process without privileges must be able to pass through the temp folder; otherwise it
  // would stop there and never reach the locked folder under test.
  fs::permissions(db.dir.path(), fs::perms::all, fs::perm_options::add);
  // Root may write whatever the mode bits say, so under root the locked folder would look
  // writable.
  int code = test::run_unprivileged([&] {
    auto r = check_target(db.conn, db.job, base + "/locked/Library");
    // Exit codes: 2 when the check itself gave an error, 1 for a wrong answer, 0 for the expected
    // refusal. Just 1 fails the test.
    if (!r) return 2;
    auto* refused = std::get_if<TargetRefused>(&*r);
    return refused && refused->code == "not_writable" ? 0 : 1;
  });
  EXPECT_NE(code, 1);
}

TEST(ApplyTarget, ResolutionFollowsLinksOfTheExistingPartAndAppendsTheMissingNames) {
  test::TempDir dir;
  fs::create_directories(dir / "Disk/Photos");
  fs::create_symlink(dir / "Disk/Photos", dir / "Disk/P");
  auto r = resolve_target(dir / "Disk/P/Library/2024");
  ASSERT_TRUE(r) << r.error().text;
  fs::path photos = fs::canonical(dir / "Disk/Photos");
  // The first part is the whole target with the link P replaced by Disk/Photos and the missing
  // Library/2024 appended; the second is the deepest folder that exists.
  EXPECT_EQ(r->first, photos / "Library/2024");
  EXPECT_EQ(r->second, photos);
}

TEST(ApplyTarget, PathWithinComparesWholeComponentsByteForByte) {
  EXPECT_TRUE(path_within("/a/Photos/2019", "/a/Photos"));
  // A folder counts as within itself, and a trailing slash on the outer path changes nothing.
  EXPECT_TRUE(path_within("/a/Photos", "/a/Photos/"));
  EXPECT_FALSE(path_within("/a/Photos2", "/a/Photos"));
  EXPECT_FALSE(path_within("/a/photos/x", "/a/Photos"));
  EXPECT_TRUE(path_within("/anything", "/"));
}

TEST(ApplyTarget, DefaultDestination) {
  // A dated file goes to year/year-month/name, with the name taken from the archive entry if there
  // is one. Without a usable date it keeps its source label and relative path under _NoDate.
  // Months 00 and 13, an unpadded month and the year 1799 are unusable, while 2200 still passes.
  // The names "_" and "a/b/" land there despite a valid date.
  struct Case {
    std::string rel;
    std::string entry;
    std::optional<std::string> date;
    std::string expected;
  } cases[] = {
      {"2019/IMG_1.JPG", "", "2019-03-07 10:00:00", "2019/2019-03/IMG_1.JPG"},
      {"exports/takeout-1.zip", "Takeout/Google Photos/2019/IMG.JPG", "2019-05-01 12:00:00", "2019/2019-05/IMG.JPG"},
      {"a/IMG.JPG", "", "2200-12-31 00:00:00", "2200/2200-12/IMG.JPG"},
      {"a/IMG.JPG", "", "1799-12-31 23:59:59", "_NoDate/photos/a/IMG.JPG"},
      {"a/IMG.JPG", "", "2019-00-10 08:00:00", "_NoDate/photos/a/IMG.JPG"},
      {"a/IMG.JPG", "", "2019-13-01 08:00:00", "_NoDate/photos/a/IMG.JPG"},
      {"a/IMG.JPG", "", "2019-3-07", "_NoDate/photos/a/IMG.JPG"},
      {"a/IMG.JPG", "", std::nullopt, "_NoDate/photos/a/IMG.JPG"},
      {"a/_", "", "2019-03-07 10:00:00", "_NoDate/photos/a/_"},
      {"a/b/", "", "2019-03-07 10:00:00", "_NoDate/photos/a/b"},
  };
  for (const Case& c : cases) {
    // The view borrows the text held by the case, which outlives the call; it stays empty for a
    // row without a date.
    std::optional<std::string_view> date;
    if (c.date) date = *c.date;
    EXPECT_EQ(default_dest({"photos", c.rel, c.entry, date}), c.expected) << c.rel << " " << c.date.value_or("-");
  }
}

}  // namespace
}  // namespace lu::apply
