/*
 * Checks how photo bytes are fetched: disk facts become a plan of devices, each with a number of
 * simultaneous readers, and a file on a slow device may be served from an equal copy on a fast
 * one. The plan tests check that mapping and the slot that limits readers. The reading tests use
 * Reads, which adds files, then builds a cache() over a fixed plan, then loads bytes by file
 * number. The cache's counters show where the bytes came from: the side store, a copy, the file
 * itself or bytes kept earlier.
 */
#include "core/analysis/analysis_read_plan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/analysis/thumbs.hpp"
#include "core/source/sidestore.hpp"
#include "core/store/db.hpp"
#include "core/store/hashio.hpp"
#include "support/images.hpp"
#include "support/jobdb.hpp"
#include "support/media_rows.hpp"
#include "support/tempdir.hpp"

namespace lu::analysis {
namespace {

namespace fs = std::filesystem;

std::string key_of(const std::string& bytes) { return hashio::blake3_hex(test::span_of(bytes)); }

// ---- the plan ----

struct PlanCase {
  const char* what;
  // Both sources end up on one device, so these two facts are combined: a single unknown or hard
  // disk makes the whole device slow.
  std::optional<db::DiskMedium> a, b;  // facts of the two sources (none: no facts)
  VerdictIo io;
  // Follows from the disk facts alone. A fixed number of readers does not change it, as the last
  // case shows: three readers on a device still held to be slow.
  bool slow;
  std::uint32_t readers;
};

TEST(ReadPlan, DeviceSpeedAndReadersFromDiskFacts) {
  // The default settings choose the readers from the speed: 1 for a slow device and 8 for a fast
  // one.
  const VerdictIo autom{};
  const std::vector<PlanCase> cases = {
      {"no facts at all", std::nullopt, std::nullopt, autom, true, 1},
      {"ssd beside a source without facts", db::DiskMedium::ssd, std::nullopt, autom, true, 1},
      {"ssd beside hdd", db::DiskMedium::ssd, db::DiskMedium::hdd, autom, true, 1},
      {"both ssd", db::DiskMedium::ssd, db::DiskMedium::ssd, autom, false, 8},
      {"fixed 0 counts as 1", db::DiskMedium::ssd, db::DiskMedium::ssd, {VerdictIo::Mode::fixed, 0}, false, 1},
      {"fixed 3", std::nullopt, std::nullopt, {VerdictIo::Mode::fixed, 3}, true, 3},
  };
  for (const auto& c : cases) {
    test::JobDb db;
    auto a = db.add_source((db.dir / "a").string());
    auto b = db.add_source((db.dir / "b").string());
    // The folders must exist before the plan is made, since a root that cannot be examined is not
    // matched to its volume.
    fs::create_directories(db.dir / "a");
    fs::create_directories(db.dir / "b");
    if (c.a) ASSERT_TRUE(db::set_disk_facts(db.conn, a, *c.a, db::DiskOrigin::os, std::nullopt));
    if (c.b) ASSERT_TRUE(db::set_disk_facts(db.conn, b, *c.b, db::DiskOrigin::os, std::nullopt));
    test::add_media(db, {.source = a, .rel = "1.jpg"});
    test::add_media(db, {.source = b, .rel = "2.jpg"});
    auto media = test::load(db);
    auto plan = device_read_slots(db.conn, db.job, media.records(), c.io);
    ASSERT_TRUE(plan) << c.what;
    // Both folders lie in the same temporary directory, so both files get device 0 even though
    // they belong to different sources.
    EXPECT_EQ(plan->device_of_file, (std::vector<std::uint64_t>{0, 0})) << c.what;  // one volume
    ASSERT_EQ(plan->slow.size(), 1u) << c.what;
    EXPECT_EQ(plan->slow[0], c.slow) << c.what;
    EXPECT_EQ(plan->readers[0], c.readers) << c.what;
  }
}

TEST(ReadPlan, SeekTimeDecidesWithoutMediumAndDevicesNumberInOrder) {
  test::JobDb db;
  fs::create_directories(db.dir / "a");
  auto gone = db.add_source("/nonexistent-lumbra-root/x");  // cannot be examined: key 0
  auto a = db.add_source((db.dir / "a").string());
  // No medium is stored for either source, so the seek time is all there is to go by: 0.5 ms
  // counts as fast and 9 ms as slow.
  ASSERT_TRUE(db::set_seek_ms(db.conn, a, 0.5));
  ASSERT_TRUE(db::set_seek_ms(db.conn, gone, 9.0));
  test::add_media(db, {.source = gone, .rel = "g.jpg"});
  test::add_media(db, {.source = a, .rel = "1.jpg"});
  test::add_media(db, {.source = a, .rel = "2.jpg"});
  auto media = test::load(db);
  auto plan = device_read_slots(db.conn, db.job, media.records(), {});
  ASSERT_TRUE(plan);
  // The device numbers are used as indexes into readers and slow below, so their count is checked
  // first.
  ASSERT_EQ(plan->readers.size(), 2u);
  std::size_t g = test::index_of(media, "g.jpg");
  std::size_t one = test::index_of(media, "1.jpg");
  EXPECT_NE(plan->device_of_file[g], plan->device_of_file[one]);
  EXPECT_EQ(plan->device_of_file[one], plan->device_of_file[test::index_of(media, "2.jpg")]);
  EXPECT_TRUE(plan->slow[plan->device_of_file[g]]);  // 9 ms seek
  EXPECT_FALSE(plan->slow[plan->device_of_file[one]]);
  EXPECT_EQ(plan->readers[plan->device_of_file[one]], 8u);
}

TEST(ReadPlan, RepresentativesOnlyFromFastDevicesByFullKey) {
  media::MediaList list;
  auto add = [&](std::string_view key, std::uint64_t size) {
    auto& m = list.add();
    m.blake3 = list.keep(key);
    m.size = size;
  };
  // Two full keys of 64 digits, and a light key with a prefix, which is no proof that two files
  // have equal bytes.
  const std::string k1(64, '1'), k2(64, '2'), light = "ut" + std::string(64, '3');
  add(k1, 10);     // 0 slow
  add(k1, 10);     // 1 fast: the first fast copy of k1
  add(k1, 10);     // 2 fast
  add(k2, 0);      // 3 fast but empty
  add(k2, 0);      // 4 slow
  add(light, 10);  // 5 fast, light key
  add(light, 10);  // 6 slow
  add(k1, 10);     // 7 slow
  // Device 0 is slow and device 1 is fast, as the flags in the call below say.
  std::vector<std::uint64_t> device = {0, 1, 1, 1, 0, 1, 0, 0};
  auto rep = digest_representatives(list.records(), device, {true, false});
  // Files 0 and 7 are slow and move to file 1, the first fast copy of k1. File 2 is fast and stays
  // itself. Files 4 and 6 stay too although a fast file has the same key, because one is empty and
  // the other has a light key.
  EXPECT_EQ(rep, (std::vector<std::uint64_t>{1, 1, 2, 3, 4, 5, 6, 1}));
}

TEST(ReadPlan, SlotLimitsConcurrentReads) {
  ReadSlot slot(2);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      read_under_slot(slot, [&] {
        int now = ++inside;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop repeats until this thread's number is stored
        // or another has stored one at least as high. A plain store could overwrite a higher peak.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {}
        // Holding the slot for a while makes the six threads overlap; without it they might run
        // one after another and never reach the limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --inside;
        return 0;
      });
    });
  for (auto& t : threads) t.join();
  // Equality checks both sides: never more than two readers at once, and two really did run
  // together.
  EXPECT_EQ(most.load(), 2);
  MutexLock held(slot.lock);
  // Every reader has given its place back. The count is guarded by the slot's lock, so it is read
  // with the lock held.
  EXPECT_EQ(slot.running, 0u);
}

// ---- reading bytes ----

// Files of two sources ("hdd" and "ssd") on disk and as media records, with a worker
// cache over a hand-made plan: device 0 slow, device 1 fast.
struct Reads {
  test::JobDb db;
  std::int64_t hdd = 0, ssd = 0;
  CompareContext ctx;
  std::optional<sidestore::SideStore> side;

  Reads() {
    fs::create_directories(db.dir / "hdd");
    fs::create_directories(db.dir / "ssd");
    hdd = db.add_source((db.dir / "hdd").string());
    ssd = db.add_source((db.dir / "ssd").string());
  }
  // A file whose record says `recorded` (its key and size); written on disk with `on_disk`
  // unless that is none.
  void file(std::int64_t source, const std::string& rel, const std::string& recorded,
            const std::optional<std::string>& on_disk) {
    // The record and the disk are set apart on purpose: different contents stand for a file
    // changed since the scan, and no contents for one that is gone.
    fs::path root = db.dir / (source == hdd ? "hdd" : "ssd");
    if (on_disk) test::write_file(root / rel, *on_disk);
    test::add_media(db, {.source = source, .rel = rel, .blake3 = key_of(recorded), .size = recorded.size()});
  }
  std::size_t at(std::string_view rel) const { return test::index_of(ctx.media, rel); }
  VerdictCache cache(bool with_plan = true) {
    // Records are loaded anew on each call, so files must be added before it and at() gives valid
    // numbers only after it.
    ctx.media = test::load(db);
    // The context holds a plain pointer into this fixture, so side must stay in place as long as
    // the cache is used.
    ctx.side_store = side ? &*side : nullptr;
    if (!with_plan) return new_verdict_cache(ctx, budget::Budget(1 << 30), std::nullopt);
    DevicePlan plan;
    // Devices are assigned by source and not by asking the disk, since both folders really share
    // one volume.
    for (const auto& m : ctx.media) plan.device_of_file.push_back(m.source_id == hdd ? 0 : 1);
    plan.readers = {1, 8};
    plan.slow = {true, false};
    using Shared = std::shared_ptr<const std::vector<std::uint64_t>>;
    // The device list is copied here, not moved, because the representatives beside it are worked
    // out from the same list.
    ReadPlan reader{make_read_slots(plan), std::make_shared<const std::vector<std::uint64_t>>(plan.device_of_file),
                    Shared(std::make_shared<const std::vector<std::uint64_t>>(
                        digest_representatives(ctx.media.records(), plan.device_of_file, plan.slow))),
                    2};
    return new_verdict_cache(ctx, budget::Budget(1 << 30), std::move(reader));
  }
};

std::string text_of(const BytesRef& b) { return {b->begin(), b->end()}; }

TEST(ReadBytes, HardDiskFileIsReadFromItsFastCopy) {
  Reads r;
  const std::string photo = test::random_bytes(5000, 1);
  r.file(r.hdd, "a.jpg", photo, std::nullopt);  // the hard-disk file itself is not even there
  r.file(r.ssd, "b.jpg", photo, photo);
  auto cache = r.cache();
  auto got = load_bytes(cache, r.at("a.jpg"));
  ASSERT_TRUE(got) << got.error().error.text;
  EXPECT_EQ(text_of(*got), photo);
  EXPECT_EQ(cache.counts.files_read, 1u);
  // The 5000 bytes were read once, from b.jpg, although a.jpg was asked for.
  EXPECT_EQ(cache.counts.bytes_read, 5000u);
}

TEST(ReadBytes, ChangedFastCopyFallsBackToTheFileItself) {
  Reads r;
  const std::string photo = test::random_bytes(5000, 1);
  r.file(r.hdd, "a.jpg", photo, photo);
  // The changed copy has the same length as the recorded one, so a size check would accept it; the
  // key has to be compared to notice the change.
  r.file(r.ssd, "b.jpg", photo, test::random_bytes(5000, 2));  // changed since the scan
  auto cache = r.cache();
  auto got = load_bytes(cache, r.at("a.jpg"));
  ASSERT_TRUE(got);
  EXPECT_EQ(text_of(*got), photo);
  EXPECT_EQ(cache.counts.files_read, 2u);  // the copy's read counts too
  EXPECT_EQ(cache.counts.bytes_read, 10000u);
}

TEST(ReadBytes, SideStoreServesBeforeAnyDevice) {
  Reads r;
  const std::string photo = test::random_bytes(3000, 4);
  fs::path data = r.db.dir / "data";
  auto roots = *guard::writable_root(data);
  {
    // The writer lives in its own block, so it is destroyed before the reader opens the store.
    auto w = sidestore::create_writer(roots, data / "lumbra.db", r.db.job);
    ASSERT_TRUE(w) << w.error().text;
    // The blob is filed under the hash of its bytes, which is also the recorded key of a.jpg, and
    // is found by that.
    sidestore::store_blob(**w, sidestore::blake3_of(test::span_of(photo)), test::span_of(photo));
  }
  r.side = sidestore::open_reader(data / "side", r.db.job);
  ASSERT_TRUE(r.side);
  r.file(r.hdd, "a.jpg", photo, std::nullopt);
  // The side store must be asked first with and without a read plan. Each round has a new cache,
  // so the counts start from zero.
  for (bool plan : {true, false}) {
    auto cache = r.cache(plan);
    auto got = load_bytes(cache, r.at("a.jpg"));
    ASSERT_TRUE(got) << plan;
    EXPECT_EQ(text_of(*got), photo);
    EXPECT_EQ(cache.counts.side_reads, 1u);
    EXPECT_EQ(cache.counts.side_bytes, 3000u);
    EXPECT_EQ(cache.counts.files_read, 0u);
  }
}

TEST(ReadBytes, OverTheByteLimitIsRefusedUnread) {
  Reads r;
  r.ctx.params.max_file_bytes = 100;
  // One byte over the limit of 100. The recorded size is enough to refuse it, so no read is
  // counted.
  const std::string photo = test::random_bytes(101, 5);
  r.file(r.ssd, "big.jpg", photo, photo);
  auto cache = r.cache();
  auto got = load_bytes(cache, r.at("big.jpg"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ReadFailure::too_large);
  EXPECT_EQ(cache.counts.files_read, 0u);

  r.file(r.ssd, "missing.jpg", "x", std::nullopt);
  // The cache has to be built again because missing.jpg was added after the first one loaded its
  // records. Its one byte is within the limit, so the failure is of the other kind.
  cache = r.cache();
  auto missing = load_bytes(cache, r.at("missing.jpg"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ReadFailure::other);
}

TEST(ReadBytes, KeptBytesServeAgainWithinTheLimitAndThumbnailsOnce) {
  Reads r;
  // Two JPEGs padded after their end to 20 MiB and 5 MiB: together past the 24 MiB limit.
  std::string big = test::encode_jpeg(test::noise_rgb(64, 48, 1));
  std::string small = test::encode_jpeg(test::noise_rgb(64, 48, 2));
  // Zeros after the end of a JPEG leave it decodable, so a thumbnail can be made from a file of
  // any chosen size. 20 + 5 = 25 MiB is just past the limit.
  big.resize(20 << 20, '\0');
  small.resize(5 << 20, '\0');
  r.file(r.ssd, "big.jpg", big, big);
  r.file(r.ssd, "small.jpg", small, small);
  // Must be set before cache() is called, so that thumbnails are made as bytes are read.
  r.ctx.thumb_roots = *guard::writable_root(r.db.dir / "thumbs");
  auto cache = r.cache();

  ASSERT_TRUE(load_bytes(cache, r.at("big.jpg")));
  ASSERT_TRUE(load_bytes(cache, r.at("big.jpg")));  // served from the kept bytes
  EXPECT_EQ(cache.counts.files_read, 1u);
  EXPECT_EQ(cache.counts.thumbs, 1u);
  EXPECT_EQ(cache.kept_bytes, 20u << 20);

  ASSERT_TRUE(load_bytes(cache, r.at("small.jpg")));
  EXPECT_FALSE(cache.kept.contains(r.at("small.jpg")));  // would pass 24 MiB
  EXPECT_EQ(cache.counts.thumbs, 2u);                      // but its thumbnail is made
  ASSERT_TRUE(load_bytes(cache, r.at("small.jpg")));
  // One read for big.jpg and two for small.jpg, which was not kept and had to be fetched again.
  EXPECT_EQ(cache.counts.files_read, 3u);

  // Forgetting an image must lower the byte total along with dropping the entry, or the limit
  // would fill up with bytes no longer held.
  forget_image(cache, r.at("big.jpg"));
  EXPECT_EQ(cache.kept_bytes, 0u);
  EXPECT_TRUE(cache.kept.empty());
}

TEST(ReadBytes, WithoutAPlanNothingIsKept) {
  Reads r;
  const std::string photo = test::random_bytes(100, 6);
  r.file(r.ssd, "a.jpg", photo, photo);
  auto cache = r.cache(false);
  ASSERT_TRUE(load_bytes(cache, r.at("a.jpg")));
  ASSERT_TRUE(load_bytes(cache, r.at("a.jpg")));
  // The same file asked for twice is read twice, as keeping bytes belongs to the read plan.
  EXPECT_EQ(cache.counts.files_read, 2u);
  EXPECT_TRUE(cache.kept.empty());
}

TEST(ReadBytes, LoadImageReadsThroughThePlan) {
  Reads r;
  const std::string photo = test::encode_jpeg(test::noise_rgb(40, 30, 3));
  r.file(r.hdd, "a.jpg", photo, std::nullopt);
  r.file(r.ssd, "b.jpg", photo, photo);
  auto cache = r.cache();
  auto img = load_image(cache, r.at("a.jpg"));
  ASSERT_TRUE(img->ok());
  EXPECT_EQ(img->pixels.width, 40u);
  EXPECT_EQ(cache.counts.files_read, 1u);
  // The bytes came from b.jpg but are kept under the number of the file asked for, so a later
  // request for a.jpg finds them.
  EXPECT_TRUE(cache.kept.contains(r.at("a.jpg")));
}

}  // namespace
}  // namespace lu::analysis
