/*
 * Runs the prerender worker over small sets of generated sources and checks what ends up in the
 * thumbnail cache. A fixture object owns the temporary folder, the stop flag and the work that the
 * workers share. Each test adds its sources first, then runs the worker on two threads or directly
 * on its own, and afterwards compares the cache files and the recorded progress calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "core/analysis/thumbs.hpp"
#include "core/source/sidestore.hpp"
#include "support/images.hpp"
#include "support/media_fixtures.hpp"
#include "support/tempdir.hpp"

namespace lu::thumbs {
namespace {

namespace fs = std::filesystem;

// Must stay in place and outlive the workers: `work` keeps a pointer to `stop`, and its progress
// callback captures `this`.
struct PrerenderRun {
  test::TempDir dir;
  std::atomic<bool> stop{false};
  PrerenderWork work;
  std::mutex lock;
  std::vector<std::pair<std::size_t, std::size_t>> calls;  // guarded by lock

  PrerenderRun() {
    work.stop = &stop;
    work.roots = *guard::writable_root(dir / "thumbs");
    work.progress = [this](std::size_t done, std::size_t total) {
      std::lock_guard<std::mutex> g(lock);
      calls.emplace_back(done, total);
    };
  }
  // Call this before a worker starts, because it grows the source list without a lock. The size is
  // a nominal 1000, not measured from a file. The returned copy stays valid when later calls
  // reallocate the list.
  ThumbSource add(std::int64_t id, fs::path path, std::string key, std::string entry = {}) {
    ThumbSource s;
    s.file_id = id;
    s.path = std::move(path);
    s.zip_entry = std::move(entry);
    s.content_key = std::move(key);
    s.size = 1000;
    work.sources.push_back(s);
    return s;
  }
  // Tells only that a cache file exists, not what it holds.
  bool cached(const ThumbSource& s) { return fs::exists(*cache_path(work.roots, s, work.size)); }
};

TEST(Prerender, PlainFilesZipMembersAndSideStoreCopiesOnTwoWorkers) {
  PrerenderRun r;
  const std::string png = test::encode_png(test::noise_rgb(400, 300, 1));
  const std::string jpeg = test::encode_jpeg(test::noise_rgb(300, 400, 2));
  test::write_file(r.dir / "src/a.png", png);
  test::make_zip(r.dir / "src/export.zip", {{"Photos/b.jpg", jpeg}});

  // The side store holds the bytes of a file whose disk is gone.
  const std::string side_bytes = test::encode_jpeg(test::noise_rgb(200, 100, 3));
  // The source's key is the hex form of the digest the blob is stored under, so the provider can
  // look it up from `content_key` alone.
  const std::string side_key = sidestore::to_hex(sidestore::blake3_of(test::as_bytes(side_bytes)));
  const fs::path db_path = r.dir / "data/lumbra.db";
  auto data_roots = guard::writable_root(r.dir / "data");
  ASSERT_TRUE(data_roots);
  {
    auto writer = sidestore::create_writer(*data_roots, db_path, 1);
    ASSERT_TRUE(writer) << writer.error().text;
    sidestore::store_blob(**writer, sidestore::blake3_of(test::as_bytes(side_bytes)), test::as_bytes(side_bytes));
  }
  auto store = sidestore::open_reader(sidestore::side_folder(db_path), 1);
  ASSERT_TRUE(store);
  std::atomic<int> asked{0};
  r.work.bytes_of = [&](const ThumbSource& s) -> std::optional<Bytes> {
    ++asked;
    return sidestore::read_blob(*store, s.content_key);
  };

  const ThumbSource a = r.add(1, r.dir / "src/a.png", std::string(64, 'a'));
  const ThumbSource b = r.add(2, r.dir / "src/export.zip", std::string(64, 'b'), "Photos/b.jpg");
  const ThumbSource c = r.add(3, r.dir / "unplugged/c.jpg", side_key);
  const ThumbSource d = r.add(4, r.dir / "unplugged/d.jpg", std::string(64, 'd'));  // cached already
  const ThumbSource e = r.add(5, r.dir / "src/gone.png", std::string(64, 'e'));     // unreadable
  // Deliberately not an image: if a worker rendered this source again, the text would be gone.
  test::write_file(*cache_path(r.work.roots, d, r.work.size), "cached");

  std::thread w1(prerender_worker, std::ref(r.work)), w2(prerender_worker, std::ref(r.work));
  w1.join();
  w2.join();
  EXPECT_TRUE(r.cached(a));
  EXPECT_TRUE(r.cached(b));
  EXPECT_TRUE(r.cached(c));
  EXPECT_EQ(test::read_file(*cache_path(r.work.roots, d, r.work.size)), "cached");
  EXPECT_FALSE(r.cached(e));
  EXPECT_EQ(asked.load(), 4);  // every file not cached asked the provider first
  // Two workers can record their calls out of order, so the pairs are sorted first. The cached and
  // the unreadable source count as done too, which is why the list reaches 5 of 5.
  std::sort(r.calls.begin(), r.calls.end());
  EXPECT_EQ(r.calls, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));

  // The thumbnails are upright and sized from the bytes they came from.
  auto bthumb = decode::decode(test::as_bytes(test::read_file(*cache_path(r.work.roots, b, 320))), {1 << 30, 8, false});
  ASSERT_TRUE(bthumb);
  // The longer edge is brought to 320: 300 x 400 scaled by 0.8 gives 240 x 320.
  EXPECT_EQ(bthumb->image.width, 240u);
  EXPECT_EQ(bthumb->image.height, 320u);
  auto cthumb = decode::decode(test::as_bytes(test::read_file(*cache_path(r.work.roots, c, 320))), {1 << 30, 8, false});
  ASSERT_TRUE(cthumb);
  // 200 x 100 already fits within 320, so it is not enlarged.
  EXPECT_EQ(cthumb->image.width, 200u);
}

TEST(Prerender, StopFlag) {
  {
    PrerenderRun r;  // set before the worker starts: no file is taken
    r.add(1, r.dir / "a.png", std::string(64, 'a'));
    r.stop = true;
    prerender_worker(r.work);
    EXPECT_EQ(r.work.next.load(), 0u);
    EXPECT_TRUE(r.calls.empty());
  }
  {
    PrerenderRun r;  // set while working: the file in hand is finished, with its progress call
    for (int i = 0; i < 3; ++i) {
      test::write_file(r.dir / ("p" + std::to_string(i) + ".png"), test::encode_png(test::noise_rgb(20, 20, i)));
      r.add(i, r.dir / ("p" + std::to_string(i) + ".png"), std::string(64, char('a' + i)));
    }
    // Replaces the fixture's callback and needs no lock, as the worker runs on this thread.
    r.work.progress = [&](std::size_t done, std::size_t total) {
      r.calls.emplace_back(done, total);
      r.stop = true;
    };
    prerender_worker(r.work);
    EXPECT_EQ(r.calls, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}}));
    EXPECT_TRUE(r.cached(r.work.sources[0]));
    EXPECT_FALSE(r.cached(r.work.sources[1]));
  }
}

}  // namespace
}  // namespace lu::thumbs
