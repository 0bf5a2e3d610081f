// Admitting a source: the kind a person names, and what a refusal leaves behind (its
// errno for a path that does not resolve, and never a marker).
#include "core/source/sources_add.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/store/marker.hpp"
#include "support/tempdir.hpp"

namespace lu::sources {
namespace {

namespace fs = std::filesystem;

TEST(SourcesAdd, KindHintsFollowTheAliasRules) {
  using K = db::SourceKind;
  struct Case {
    const char* text;
    std::optional<K> kind;
  };
  for (auto c : std::vector<Case>{{"Google Takeout", K::takeout_zip},
                                  {"google-takeout", K::takeout_zip},
                                  {" TAKEOUT ", K::takeout_zip},
                                  {"takeout_folder", K::takeout_folder},
                                  {"Amazon Photos", K::amazon},
                                  {"iCloud-Photos", K::icloud},
                                  {"i cloud", K::icloud},
                                  {"Disk", K::disk},
                                  {"\u3000folder\u00a0", K::folder},
                                  {"   ", std::nullopt},
                                  {"", std::nullopt}}) {
    auto k = parse_kind_hint(c.text);
    ASSERT_TRUE(k.has_value()) << c.text << ": " << k.error();
    EXPECT_EQ(*k, c.kind) << c.text;
  }
  EXPECT_EQ(parse_kind_hint(" Photos ").error(), "Unknown source type: Photos");
  EXPECT_EQ(parse_kind_hint("google__takeout").error(), "Unknown source type: google__takeout");
}

// The page branches on the errno's code, so only a path that does not resolve carries
// one; a refused path is never protected, and an admitted one is before it is stored.
TEST(SourcesAdd, RefusalsCarryTheirErrnoAndLeaveNoMarker) {
  test::TempDir dir;
  auto roots = guard::writable_root(dir / "data").value();
  test::write_file(dir / "lone.jpg", "jpeg bytes");
  fs::create_directory(dir / "Photos");
  struct Case {
    fs::path path;
    int os_error;
  };
  for (const auto& c : std::vector<Case>{{dir / "missing", ENOENT},
                                         {dir / "lone.jpg" / "below", ENOTDIR},
                                         {dir / "lone.jpg", 0},
                                         {dir / "data", 0}}) {
    auto admitted = admit_source(roots, c.path.string(), "");
    ASSERT_TRUE(admitted) << admitted.error().text;
    ASSERT_FALSE(*admitted) << c.path;
    EXPECT_EQ(admitted->error().os_error, c.os_error) << c.path;
    EXPECT_FALSE(fs::exists(marker::protected_root_file(roots.roots.front(), c.path))) << c.path;
  }
  auto admitted = admit_source(roots, (dir / "Photos").string(), "Google Takeout");
  ASSERT_TRUE(admitted && *admitted);
  EXPECT_EQ((*admitted)->kind, db::SourceKind::takeout_folder);
  EXPECT_EQ((*admitted)->path, fs::canonical(dir / "Photos"));
  EXPECT_TRUE(fs::exists(marker::protected_root_file(roots.roots.front(), dir / "Photos")));
}

}  // namespace
}  // namespace lu::sources
