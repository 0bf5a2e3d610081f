/*
 * Exercises the thumbnail cache on real temporary folders: how an id, a content key and a size
 * become a path, how writers share a folder, and when a stored file answers in place of a new
 * rendering. Each test makes its own Cache and passes records from source() to the functions under
 * test. The outcome is then read from the disk, by file name and by content. The order of steps
 * matters where a test stores a thumbnail first and then takes away the photo or offers other
 * bytes, because only the cache can explain the later answer.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/analysis/thumbs.hpp"
#include "support/images.hpp"
#include "support/tempdir.hpp"

namespace lu::thumbs {
namespace {

namespace fs = std::filesystem;

// 64 hex digits, the length of a plain key. The first two name the folder (3f) and the first
// sixteen go into the file name.
const std::string kKey = "3fa94c01d2e8b7a6" + std::string(48, 'c');

struct Cache {
  test::TempDir dir;
  // Must stay below dir: members are initialised in the order they are declared, and this one uses
  // dir.
  guard::WritableRoots roots = *guard::writable_root(dir / "thumbs");
  fs::path root() const { return roots.roots.front(); }
};

// The path may stay empty in tests that only build names or hand over the bytes themselves.
ThumbSource source(std::int64_t id, std::string key, fs::path path = {}) {
  ThumbSource s;
  s.file_id = id;
  s.content_key = std::move(key);
  s.path = std::move(path);
  s.ext = "png";
  return s;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before they are compared with
  // a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ThumbCache, PathFromIdKeyAndSize) {
  Cache c;
  EXPECT_EQ(*cache_path(c.roots, source(42, kKey), 320), c.root() / "3f/42-3fa94c01d2e8b7a6-320.jpg");
  EXPECT_EQ(*cache_path(c.roots, source(42, kKey), 1600), c.root() / "3f/42-3fa94c01d2e8b7a6-1600.jpg");
  // The prefix counts towards the sixteen characters: ut plus fourteen zeros. It also names the
  // folder.
  EXPECT_EQ(*cache_path(c.roots, source(7, "ut" + std::string(64, '0')), 320), c.root() / "ut/7-ut00000000000000-320.jpg");
  EXPECT_EQ(*cache_path(c.roots, source(-3, "uh" + std::string(64, 'f')), 320), c.root() / "uh/-3-uhffffffffffffff-320.jpg");
}

TEST(ThumbCache, KeyIsCheckedBeforeItBecomesAPath) {
  Cache c;
  const std::string hex(64, 'a');
  // Several of these are exactly 64 characters long, such as "../" plus 61 digits, so a check of
  // length alone would let them through. The key with a NUL needs the explicit length 3, or the
  // literal would end at "ab".
  for (const std::string& bad : {std::string(), std::string(63, 'a'), hex + "a", std::string(64, 'A'), "ux" + hex,
                                 "u" + hex, "ut" + hex.substr(1), "../" + hex.substr(3), "/e" + hex.substr(2),
                                 hex.substr(0, 10) + "/../../" + hex.substr(17), std::string("ab\0", 3) + hex.substr(3)}) {
    auto p = cache_path(c.roots, source(1, bad), 320);
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error().kind, ErrorKind::invalid_data);
    EXPECT_TRUE(p.error().text.starts_with("not a content key: "));
    // The writer has to refuse the key as well, before it creates a folder.
    EXPECT_FALSE(write_cached(c.roots, source(1, bad), 320, test::as_bytes("x")));
  }
  EXPECT_TRUE(names_in(c.root()).empty());  // nothing was made anywhere
}

TEST(ThumbCache, WritersOfOneThumbnailEachSucceedAndLeaveOneFile) {
  Cache c;
  const std::string jpeg = test::encode_jpeg(test::noise_rgb(20, 20, 1));
  std::vector<std::thread> writers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i)
    writers.emplace_back([&] {
      // Losing the race still counts as success. All writers bring the same bytes, so the content
      // can be checked whichever one wins.
      if (write_cached(c.roots, source(5, kKey), 320, test::as_bytes(jpeg))) ++ok;
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(ok.load(), 16);
  // A single name also shows that no writer left its temporary behind.
  EXPECT_EQ(names_in(c.root() / "3f"), std::vector<std::string>{"5-3fa94c01d2e8b7a6-320.jpg"});
  EXPECT_EQ(test::read_file(c.root() / "3f/5-3fa94c01d2e8b7a6-320.jpg"), jpeg);

  // A thumbnail already stored is kept, even when another writer's bytes differ.
  EXPECT_TRUE(write_cached(c.roots, source(5, kKey), 320, test::as_bytes(std::string("other"))));
  EXPECT_EQ(test::read_file(c.root() / "3f/5-3fa94c01d2e8b7a6-320.jpg"), jpeg);
}

// A crashed writer's temporary must neither block the thumbnail for ever nor pass for it.
TEST(ThumbCache, TemporariesOfCrashedWritersAreClearedAndNeverCountAsTheThumbnail) {
  Cache c;
  const fs::path folder = c.root() / "3f";
  fs::create_directories(folder);
  const std::string target = "9-3fa94c01d2e8b7a6-320.jpg";
  test::write_file(folder / (target + ".partial"), "half a jpeg");
  test::write_file(folder / (target + ".4242-0.partial"), "half a jpeg");
  test::write_file(folder / "8-3fa94c01d2e8b7a6-320.jpg.77-1.partial", "other file, also abandoned");
  test::write_file(folder / "7-3fa94c01d2e8b7a6-320.jpg.78-1.partial", "a live writer's");
  // The lock is what marks this temporary as in use. flock belongs to the open file, so it also
  // holds against another open of the same file within this process. The descriptor must stay open
  // until the folder has been checked.
  const int live = ::open((folder / "7-3fa94c01d2e8b7a6-320.jpg.78-1.partial").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  const std::string jpeg = test::encode_jpeg(test::noise_rgb(8, 8, 2));
  ASSERT_TRUE(write_cached(c.roots, source(9, kKey), 320, test::as_bytes(jpeg)));
  EXPECT_EQ(test::read_file(folder / target), jpeg);
  // Storing thumbnail 9 also cleared the abandoned temporary of thumbnail 8; only the locked one
  // survives.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"7-3fa94c01d2e8b7a6-320.jpg.78-1.partial", target}));
  ::close(live);
}

TEST(ThumbCache, RenderFileStoresOnceAndServesTheCache) {
  Cache c;
  const fs::path photo = c.dir / "photos/p.png";
  test::write_file(photo, test::encode_png(test::noise_rgb(800, 600, 3)));
  ThumbSource s = source(11, kKey, photo);
  s.size = static_cast<std::int64_t>(fs::file_size(photo));
  OpenArchive archive;
  auto first = render_file(c.roots, s, 320, archive);
  ASSERT_TRUE(first) << first.error().text;
  const fs::path cached = *cache_path(c.roots, s, 320);
  EXPECT_EQ(test::read_file(cached), std::string(first->begin(), first->end()));
  fs::remove(photo);  // from now on only the cache can answer
  auto second = render_file(c.roots, s, 320, archive);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // With the photo gone and no file of this size stored, there is nothing to answer from, and the
  // failure must leave no file behind.
  EXPECT_FALSE(render_file(c.roots, s, 1600, archive));  // the large one is another file
  EXPECT_FALSE(fs::exists(*cache_path(c.roots, s, 1600)));

  // render_bytes answers "already cached" without decoding the bytes it was given.
  auto again = render_bytes(c.roots, s, 320, test::as_bytes(std::string("not an image")));
  ASSERT_TRUE(again);
  // The outer result says whether the call worked, the inner bool whether a thumbnail was newly
  // stored.
  EXPECT_FALSE(*again);
  auto fresh = render_bytes(c.roots, source(12, kKey), 320, test::as_bytes(test::encode_png(test::noise_rgb(9, 9, 1))));
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(*fresh);
  // Nothing is stored for id 13, so here the same bytes do get decoded, and fail.
  EXPECT_FALSE(render_bytes(c.roots, source(13, kKey), 320, test::as_bytes(std::string("not an image"))));
  EXPECT_FALSE(fs::exists(*cache_path(c.roots, source(13, kKey), 320)));
}

TEST(ThumbCache, EmptyCacheFileCountsAsAbsentAndStays) {
  Cache c;
  const fs::path photo = c.dir / "p.png";
  test::write_file(photo, test::encode_png(test::noise_rgb(30, 20, 4)));
  ThumbSource s = source(14, kKey, photo);
  const fs::path cached = *cache_path(c.roots, s, 320);
  test::write_file(cached, "");
  OpenArchive archive;
  // The second round shows that the first stored nothing: the picture is rendered from the photo
  // again, and the empty file is neither served nor filled.
  for (int i = 0; i < 2; ++i) {
    auto jpeg = render_file(c.roots, s, 320, archive);
    ASSERT_TRUE(jpeg) << jpeg.error().text;
    EXPECT_GT(jpeg->size(), 100u);
    EXPECT_EQ(fs::file_size(cached), 0u);  // never replaced
  }
}

}  // namespace
}  // namespace lu::thumbs
