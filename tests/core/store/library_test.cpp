/*
 * Checks how library paths and labels are built from text alone, with no file touched. Mirror
 * paths join a label, a source path and an optional archive member into a path that stays below
 * the label's folder; entry labels name the same things for display, and numbered names tell
 * clashing files apart.
 */
#include "core/store/library.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lu::library {
namespace {

TEST(Library, MirrorPath) {
  struct Case { std::string label, rel; std::optional<std::string> member; std::string want; };
  const Case cases[] = {
      {"Card A", "DCIM//100APPLE/./IMG_1.JPG", std::nullopt, "Card A/DCIM/100APPLE/IMG_1.JPG"},
      {"Takeout", "zips/takeout-001.ZIP", "Takeout/Google Photos/a.jpg",
       "Takeout/zips/takeout-001/Takeout/Google Photos/a.jpg"},
      {"x", ".zip", "a.jpg", "x/.zip/a.jpg"},             // exactly 4 bytes: kept
      {"x", "plain.zip", std::nullopt, "x/plain.zip"},   // no member: a file, not a folder
      {"x", "plain.zip", "", "x/plain.zip"},             // an empty member is no member
      // Nothing escapes the label's folder: ".." pieces and separators in names are made safe.
      {"x", "../../etc/passwd", std::nullopt, "x/_/_/etc/passwd"},
      {"x", "a.zip", "../../evil.jpg", "x/a/_/_/evil.jpg"},
      {"a/b", "c\\d:e.jpg", std::nullopt, "a_b/c_d_e.jpg"},
      {"", "a", std::nullopt, "_/a"},
      {"CON", "nul.jpg", std::nullopt, "_CON/_nul.jpg"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> member;
    // The view borrows from the table row, which outlives the call.
    if (c.member) member = *c.member;
    EXPECT_EQ(mirror_path(c.label, c.rel, member), c.want) << c.label << " " << c.rel;
  }
}

TEST(Library, EntryLabel) {
  EXPECT_EQ(entry_label("a/b.jpg", std::nullopt), "a/b.jpg");
  // The archive keeps its ".zip" here, while mirror_path drops it to make a folder name.
  EXPECT_EQ(entry_label("z/takeout-1.zip", "Takeout/x.jpg"), "z/takeout-1.zip!Takeout/x.jpg");
  EXPECT_EQ(entry_label("a/b.jpg", ""), "a/b.jpg");
  // The byte FF is not valid UTF-8 and becomes U+FFFD, three bytes long.
  EXPECT_EQ(entry_label("bad\xFF.jpg", std::nullopt), "bad\xEF\xBF\xBD.jpg");
}

// The number goes before the last dot of the file name. Dots in folder names and a leading dot
// don't start an extension.
TEST(Library, NumberedName) {
  struct Case { std::string path; std::uint32_t n; std::string want; };
  const Case cases[] = {
      {"2024/Trip/IMG_1.JPG", 2, "2024/Trip/IMG_1 (2).JPG"},
      {"a.tar.gz", 3, "a.tar (3).gz"},
      {".hidden", 2, ".hidden (2)"},
      {"notes.", 2, "notes (2)."},
      {"dir.v2/README", 7, "dir.v2/README (7)"},
      {"x/.y.jpg", 4294967295u, "x/.y (4294967295).jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.path, c.n), c.want) << c.path;
}

}  // namespace
}  // namespace lu::library
