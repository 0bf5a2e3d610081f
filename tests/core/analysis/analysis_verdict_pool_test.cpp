/*
 * Checks how cluster comparisons are spread over read queues and then run by the worker pool. The
 * first two tests feed hand-made lists to the queue and stored-work helpers and compare exact
 * orders. The rest build real JPEG files, database rows and a two-device plan, run the whole pool,
 * and judge it by its progress calls, its per-cluster results and the rows left in the work table.
 * File, asset and candidate positions are kept identical throughout, so one index serves for all
 * three.
 */
#include "core/analysis/analysis_verdict_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/analysis/analysis_read_plan.hpp"
#include "core/analysis/assets.hpp"
#include "core/source/sidestore.hpp"
#include "core/store/hashio.hpp"
#include "support/images.hpp"
#include "support/jobdb.hpp"
#include "support/media_rows.hpp"
#include "support/tempdir.hpp"

namespace lu::analysis {
namespace {

namespace fs = std::filesystem;
using Queues = std::vector<std::deque<std::uint64_t>>;

// A context of single-file assets whose display paths are given; candidate p is asset p.
CompareContext records(const std::vector<std::string>& displays) {
  CompareContext ctx;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    auto& m = ctx.media.add();
    m.id = std::int64_t(i + 1);
    m.display = ctx.media.keep(displays[i]);
    // The letters cycle through a to f, so the key stays valid hex; a seventh record would repeat
    // the key of the first.
    m.blake3 = ctx.media.keep(std::string(64, char('a' + i % 6)));
    assets::Asset a;
    a.members = {i};
    a.primary = i;
    ctx.assets.push_back(a);
    ctx.candidates.push_back(i);
    ctx.candidate_of.push_back(i);
    ctx.burst_root.push_back(i);
  }
  return ctx;
}

TEST(VerdictPool, ClustersGoToTheQueueOfMostMembersInPathOrder) {
  // Files 0-3 on queue 0, 4-7 on queue 1.
  CompareContext ctx = records({"/d0/z", "/d0/b", "/d0/bb", "/d0/a", "/d1/c", "/d1/a", "/d1/b", "/d1/ab"});
  const std::vector<std::size_t> queue_of = {0, 0, 0, 0, 1, 1, 1, 1};
  const std::vector<std::vector<std::size_t>> clusters = {
      {0, 4, 5},  // 0: two on queue 1 -> queue 1, anchor "/d1/a"
      {1, 6},     // 1: a tie -> queue 0, anchor "/d0/b"
      {0, 2},     // 2: queue 0, anchor "/d0/bb"
      {3, 7},     // 3: resumed
      {2, 1},     // 4: queue 0, anchor "/d0/b" (a prefix is smaller): after cluster 1
      {5, 7},     // 5: queue 1, anchor "/d1/a": after cluster 0
  };
  // The last argument is the number of queues. No file lies on queue 2, yet it must still appear
  // in the result as an empty queue.
  Queues q = build_verdict_queues(clusters, {3}, ctx, queue_of, 3);
  // Clusters with equal anchors come out by ascending number: 1 before 4, and 0 before 5. Cluster
  // 4 lists "/d0/bb" first, so its place shows that the anchor is the smallest path and not the
  // first member. Cluster 3 is resumed and is in no queue.
  EXPECT_EQ(q, (Queues{{1, 4, 2}, {0, 5}, {}}));
}

TEST(VerdictPool, QueueOfAFileAndStoredWork) {
  CompareContext ctx = records({"a", "b", "c"});  // keys aaa.., bbb.., ccc..
  test::TempDir dir;
  auto roots = *guard::writable_root(dir.path());
  {
    // The writer lives only in this block, so it is closed before the reader opens the same store.
    auto w = sidestore::create_writer(roots, dir / "lumbra.db", 1);
    ASSERT_TRUE(w);
    std::string bytes = "held bytes";
    // The blob is filed under the hash of its own content, which is how a media record with that
    // hash as its key finds it below.
    sidestore::store_blob(**w, sidestore::blake3_of(test::span_of(bytes)), test::span_of(bytes));
    // File 1's key names those bytes.
    ctx.media.add();
  }
  auto side = sidestore::open_reader(dir / "side", 1);
  ASSERT_TRUE(side);
  media::MediaList list;
  for (std::string key : {std::string(64, 'a'), hashio::blake3_hex(test::span_of(std::string("held bytes"))),
                          std::string(64, 'c')}) {
    // The record only refers to its text, and `key` dies with each pass of the loop, so the list
    // has to keep a copy.
    list.add().blake3 = list.keep(key);
  }
  // File 2 is read in file 0's place.
  auto q = media_queues(&*side, list.records(), 5, std::vector<std::uint64_t>{3, 4, 1},
                        std::vector<std::uint64_t>{0, 1, 0});
  // File 0 stays on its own queue 3. File 1 is held in the side store and goes to queue 5, the
  // third argument. File 2 follows file 0 to queue 3 instead of using its own queue 1.
  EXPECT_EQ(q, (std::vector<std::size_t>{3, 5, 3}));
  // With no side store and each file standing for itself, the device queues come back unchanged.
  EXPECT_EQ(media_queues(nullptr, list.records(), 5, std::vector<std::uint64_t>{3, 4, 1},
                         std::vector<std::uint64_t>{0, 1, 2}),
            (std::vector<std::size_t>{3, 4, 1}));

  std::map<std::uint64_t, StoredOut> stored = {{0, {}}, {2, {}}, {3, {}}, {7, {}}};
  // Valid cluster numbers here are 0 to 2, so the entry for 3 goes as well as the one for 7.
  retain_stored_work(stored, 3);
  EXPECT_EQ(stored_cluster_set(stored), (std::set<std::uint64_t>{0, 2}));
}

// ---- whole pool runs ----

// Photos on two made-up devices (0: a hard disk with one reader, 1: fast with eight);
// cluster i is the pair (2i, 2i + 1) of different pictures of one camera and time, so
// each pair is read and decoded.
struct PoolRun {
  test::JobDb db;
  CompareContext ctx;
  std::vector<std::vector<std::size_t>> clusters;
  PoolPlan plan;
  // Outcomes may wait in this store's queue after a run, so counting table rows needs a flush
  // first.
  WorkStore store = WorkStore::open(std::string(64, 'f'), true);
  // Atomic because it is set from the progress callback while worker threads are running.
  std::atomic<bool> stop{false};

  // Files and rows must exist before the media is loaded, and the plan is built from the loaded
  // records.
  PoolRun(std::size_t hdd_clusters, std::size_t ssd_clusters) {
    auto src = db.add_source((db.dir / "p").string());
    std::size_t n = 0;
    for (std::size_t c = 0; c < hdd_clusters + ssd_clusters; ++c) {
      for (int k = 0; k < 2; ++k, ++n) {
        // The running number seeds the noise, so no two pictures have the same content.
        std::string bytes = test::encode_jpeg(test::noise_rgb(32, 24, std::uint32_t(n)));
        char name[32];
        // The first letter is read back below to pick the device. The padded number makes name
        // order and insertion order agree, so pair c is found at positions 2c and 2c + 1.
        std::snprintf(name, sizeof name, "%s%03zu.jpg", c < hdd_clusters ? "h" : "s", n);
        test::write_file(db.dir / "p" / name, bytes);
        test::add_media(db, {.source = src, .rel = name, .blake3 = hashio::blake3_hex(test::span_of(bytes)),
                             .size = bytes.size(), .width = 32, .height = 24, .make = "Cam",
                             .exif_dto = "2020-01-01 10:00:00"});  // one shot: linked, so compared
      }
    }
    ctx.media = test::load(db);
    ctx.assets = assets::join_assets(ctx.media.records()).list;
    for (std::size_t a = 0; a < ctx.assets.size(); ++a) {
      ctx.candidates.push_back(a);
      ctx.candidate_of.push_back(a);
      ctx.burst_root.push_back(a);
    }
    // These are asset positions, which relies on each photo becoming an asset of its own.
    for (std::size_t c = 0; c < hdd_clusters + ssd_clusters; ++c) clusters.push_back({2 * c, 2 * c + 1});
    for (const auto& m : ctx.media) plan.devices.device_of_file.push_back(m.rel[0] == 'h' ? 0 : 1);
    plan.devices.readers = {1, 8};
    plan.devices.slow = {true, false};
    for (std::size_t i = 0; i < ctx.media.size(); ++i) plan.representative.push_back(i);
    // The slots are derived from the device list, so this comes after its reader counts are set.
    plan.slots = make_read_slots(plan.devices);
  }
  Result<PoolResult> run(const std::set<std::uint64_t>& resumed, const PoolProgress& progress) {
    budget::Budget budget(ctx.params.decode_budget);
    return run_verdict_pool(clusters, resumed, ctx, budget, plan, progress, store, db.conn, db.job, stop);
  }
  std::int64_t stored_rows() {
    // Writes out whatever is still queued, so the count does not depend on when the store last
    // flushed.
    flush_stored_work(store, db.conn, db.job);
    return db.scalar("SELECT count(*) FROM analysis_work");
  }
};

TEST(VerdictPool, ComparesEveryClusterAndStoresEachOutcome) {
  PoolRun p(2, 3);
  std::vector<std::uint64_t> seen;
  auto result = p.run({1}, [&](std::string_view phase, std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(phase, "verdicts");
    EXPECT_EQ(total, 5u);
    seen.push_back(done);
  });
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{2, 3, 4, 5}));  // starts after the resumed one
  ASSERT_EQ(result->results.size(), 5u);
  // A resumed cluster leaves its slot empty; the pool does not load the stored outcome into it.
  EXPECT_FALSE(result->results[1]);
  for (std::size_t c : {0, 2, 3, 4}) {
    ASSERT_TRUE(result->results[c]) << c;
    ASSERT_EQ(result->results[c]->out.members.size(), 1u) << c;
    EXPECT_EQ(result->results[c]->out.members[0].group, AnalysisClass::lookalike) << result->results[c]->out.members[0].draft.x.value_or("-");
    EXPECT_EQ(result->results[c]->counts.files_read, 2u) << "each outcome carries its own counts";
  }
  // Four compared clusters of two files each give 8 reads, with one pixel check per pair.
  EXPECT_EQ(result->totals.files_read, 8u);
  EXPECT_EQ(result->totals.pixel_checks, 4u);
  // Cluster 1 was resumed, so no row is written for it.
  EXPECT_EQ(p.stored_rows(), 4);
}

TEST(VerdictPool, EveryClusterResumedStartsAndEndsAtOnce) {
  PoolRun p(1, 1);
  int calls = 0;
  auto result = p.run({0, 1}, [&](auto, auto, auto) { ++calls; });
  ASSERT_TRUE(result);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(result->results[0] || result->results[1]);
  EXPECT_EQ(result->totals, Counts{});
  EXPECT_EQ(p.stored_rows(), 0);
}

TEST(VerdictPool, CancelKeepsWhatArrivedInTheStore) {
  PoolRun p(0, 80);
  std::uint64_t arrived = 0;
  auto result = p.run({}, [&](auto, std::uint64_t done, auto) {
    arrived = done;
    p.stop = true;
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "analysis cancelled; the previous results are unchanged");
  EXPECT_EQ(result.error().kind, ErrorKind::interrupted);
  EXPECT_GE(arrived, 1u);
  // Clusters already under way may still arrive after the stop, so only bounds can be checked
  // here; the row count below must match exactly.
  EXPECT_LT(arrived, 80u);  // the workers stopped taking clusters
  EXPECT_EQ(p.stored_rows(), std::int64_t(arrived));
}

TEST(VerdictPool, ABusyHardDiskDoesNotHoldUpTheOtherDevice) {
  PoolRun p(3, 6);
  // The pool reaches its slots through the same pointer, so changes made here are seen by its
  // workers.
  ReadSlot& disk = *(*p.plan.slots)[0];
  {
    MutexLock held(disk.lock);
    disk.running = disk.limit;  // every read of the hard disk must wait
  }
  std::atomic<std::uint64_t> done{0};
  std::optional<Result<PoolResult>> result;
  // The pool runs on its own thread so that this one can watch progress and free the disk later;
  // `done` is atomic for that reason.
  std::thread pool([&] { result = p.run({}, [&](auto, std::uint64_t d, auto) { done = d; }); });
  // The deadline turns a stalled pool into a failed check instead of an endless wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done < 6 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A failure here must not leave the test early: the disk still has to be released and the thread
  // joined, since destroying a joinable thread ends the program.
  EXPECT_EQ(done.load(), 6u);  // all of the fast device's clusters, none of the disk's
  // Gives a hard disk cluster time to slip through wrongly before the count is checked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done.load(), 6u);
  {
    MutexLock held(disk.lock);
    // The count changes under the lock and the wake-up follows, so waiting readers see the free
    // slot when they check again.
    disk.running = 0;
  }
  disk.wake.notify_all();
  pool.join();
  ASSERT_TRUE(result && *result);
  // The 3 held clusters join the 6 fast ones, and 9 pairs make 18 files read.
  EXPECT_EQ(done.load(), 9u);
  EXPECT_EQ((*result)->totals.files_read, 18u);
}

}  // namespace
}  // namespace lu::analysis
