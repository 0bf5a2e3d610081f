#include <gtest/gtest.h>

#include <filesystem>

#include "core/analysis/thumbs.hpp"
#include "core/store/srcio.hpp"
#include "support/images.hpp"
#include "support/media_fixtures.hpp"
#include "support/tempdir.hpp"

namespace lu::thumbs {
namespace {

namespace fs = std::filesystem;

ThumbSource member_of(const fs::path& zip, std::string entry, std::int64_t size) {
  ThumbSource s;
  s.path = zip;
  s.zip_entry = std::move(entry);
  s.size = size;
  s.content_key = std::string(64, 'e');
  return s;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(ReadSource, ZipMembersThroughTheArchiveKeptOpen) {
  test::TempDir dir;
  const std::string one = test::encode_png(test::noise_rgb(30, 20, 1)), two = "second member bytes";
  test::make_zip(dir / "a.zip", {{"Photos/one.png", one}, {"Photos/two.txt", two, false}});
  test::make_zip(dir / "b.zip", {{"three.bin", "third"}});
  OpenArchive open;

  const std::uint64_t handles = srcio::handle_counter.load();
  auto r1 = read_source(open, member_of(dir / "a.zip", "Photos/one.png", std::int64_t(one.size())));
  ASSERT_TRUE(r1) << r1.error().text;
  EXPECT_EQ(text(*r1), one);
  const zip::Archive* first = &*open.archive;
  auto r2 = read_source(open, member_of(dir / "a.zip", "Photos/two.txt", 3));  // the recorded size only reserves
  ASSERT_TRUE(r2);
  EXPECT_EQ(text(*r2), two);
  EXPECT_EQ(srcio::handle_counter.load(), handles + 1);  // opened once
  EXPECT_EQ(&*open.archive, first);

  // A member that is not there is an error; the archive stays open.
  EXPECT_FALSE(read_source(open, member_of(dir / "a.zip", "Photos/none.png", 5)));
  EXPECT_EQ(open.path, dir / "a.zip");
  // An archive that cannot be opened leaves the open one in place.
  test::write_file(dir / "broken.zip", "not a zip");
  EXPECT_FALSE(read_source(open, member_of(dir / "broken.zip", "x", 1)));
  EXPECT_FALSE(read_source(open, member_of(dir / "missing.zip", "x", 1)));
  EXPECT_EQ(open.path, dir / "a.zip");
  ASSERT_TRUE(open.archive);
  // A member of another zip replaces the open archive.
  auto r3 = read_source(open, member_of(dir / "b.zip", "three.bin", 5));
  ASSERT_TRUE(r3);
  EXPECT_EQ(text(*r3), "third");
  EXPECT_EQ(open.path, dir / "b.zip");
}

TEST(ReadSource, DamagedMemberAndSizeLimit) {
  test::TempDir dir;
  const std::string body(5000, 'q');
  test::make_zip(dir / "c.zip", {{"m.bin", body, false}});
  std::string zip = test::read_file(dir / "c.zip");
  const auto at = zip.find(body);
  ASSERT_NE(at, std::string::npos);
  zip[at + 100] = 'x';  // stored member whose checksum no longer matches
  test::write_file(dir / "c.zip", zip);
  OpenArchive open;
  EXPECT_FALSE(read_source(open, member_of(dir / "c.zip", "m.bin", 5000)));

  // Refused by the recorded size, without opening anything (the file does not exist).
  ThumbSource big;
  big.path = dir / "nowhere.jpg";
  big.size = 536'870'913;
  auto refused = read_source(open, big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kTooLargeForThumbnail);
  // Exactly 512 MiB is allowed: the read itself decides (here: the file is missing).
  big.size = 536'870'912;
  auto missing = read_source(open, big);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::not_found);

  ThumbSource plain;
  plain.path = dir / "p.bin";
  test::write_file(plain.path, "plain bytes");
  plain.size = 11;
  auto r = read_source(open, plain);
  ASSERT_TRUE(r);
  EXPECT_EQ(text(*r), "plain bytes");
  EXPECT_EQ(open.path, dir / "c.zip");  // a plain file leaves the archive alone
}

}  // namespace
}  // namespace lu::thumbs
