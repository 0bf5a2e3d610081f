// A placing whose folder sync failed leaves the file whole under its name; the retry
// counts it as placed when its bytes are the recorded ones, and only then.
#include "core/build/apply_place.hpp"

#include <gtest/gtest.h>

#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace lu::apply {
namespace {
namespace fs = std::filesystem;
using library::ContentKey;
using library::CopyRequest;

struct Fixture {
  test::TempDir tmp;
  fs::path lib = tmp / "Library";
  guard::WritableRoots roots = *guard::library_writable_roots(lib);
  library::OpenZip slot;
  Fixture() { fs::create_directories(lib / "2024"); }
  CopyRequest source(const std::string& name, const std::string& content, bool light = false) {
    test::write_file(tmp / name, content);
    ContentKey key{ContentKey::Kind::blake3, hashio::blake3_hex(test::span_of(content))};
    if (light) key = ContentKey{ContentKey::Kind::light, "t" + std::string(64, '0')};
    return CopyRequest{key, tmp / name, std::nullopt, content.size()};
  }
};

TEST(ApplyPlace, AFileLeftByAFailedFolderSyncCountsAsPlacedWhenItsBytesMatch) {
  Fixture f;
  std::string content = test::random_bytes(50'000, 7);
  auto req = f.source("a.jpg", content);
  {
    test::FailFolderSyncs failing(1);
    auto first = place_or_adopt(f.roots, f.lib / "2024/a.jpg", req, f.slot, nullptr);
    ASSERT_FALSE(first) << "the folder sync failed: not placed yet";
    ASSERT_EQ(failing.failed(), 1);
  }
  ASSERT_EQ(test::read_file(f.lib / "2024/a.jpg"), content) << "the file stands whole under its name";
  auto plain = staging::place_file(f.roots, f.lib / "2024/a.jpg", req, f.slot, nullptr);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, ErrorKind::already_exists) << "a plain retry fails on its own work";

  auto retry = place_or_adopt(f.roots, f.lib / "2024/a.jpg", req, f.slot, nullptr);
  ASSERT_TRUE(retry) << retry.error().text;
  EXPECT_EQ(retry->bytes, content.size());
  EXPECT_EQ(retry->blake3, req.key.text);
  EXPECT_FALSE(fs::exists(f.lib / "2024/a.jpg.partial"));
}

TEST(ApplyPlace, AnythingElseAtTheNameStaysAFailureAndUntouched) {
  Fixture f;
  struct Case {
    std::string what;
    std::string standing;  // bytes already at the target
    bool light;
  } cases[] = {
      {"other bytes of the same size", "yyyyy", false},
      {"other size", "xxxxxxxx", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "f" + std::to_string(++n) + ".jpg";
    auto req = f.source(name, "xxxxx", c.light);
    test::write_file(f.lib / "2024" / name, c.standing);
    auto r = place_or_adopt(f.roots, f.lib / "2024" / name, req, f.slot, nullptr);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, ErrorKind::already_exists) << c.what;
    EXPECT_EQ(test::read_file(f.lib / "2024" / name), c.standing) << c.what;
  }
  // A light key cannot prove the bytes: never adopted.
  auto light = f.source("light.jpg", "xxxxx", true);
  test::write_file(f.lib / "2024/light.jpg", "xxxxx");
  EXPECT_FALSE(adopt_existing(f.roots, f.lib / "2024/light.jpg", light).value());
  // A link at the name is never taken for the file, even when it points at equal bytes.
  auto req = f.source("l.jpg", "zzzzz");
  fs::create_symlink(f.tmp / "l.jpg", f.lib / "2024/l.jpg");
  auto link = place_or_adopt(f.roots, f.lib / "2024/l.jpg", req, f.slot, nullptr);
  EXPECT_FALSE(link);
}

}  // namespace
}  // namespace lu::apply
