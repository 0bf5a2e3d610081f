#include "core/analysis/analysis_load_image.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "support/images.hpp"

namespace lu::analysis {
namespace {

using decode::ColorType;

constexpr std::uint64_t kDefaultBudget = 671'088'640;

// A PNG whose header claims w x h RGBA8 over a one-pixel image (CRC kept valid).
std::string png_claiming(std::uint32_t w, std::uint32_t h) {
  std::string p = test::encode_png(test::make_image(1, 1, ColorType::rgba8, [](auto, auto, auto) { return 9; }));
  for (int i = 0; i < 4; ++i) p[16 + i] = char(w >> (8 * (3 - i))), p[20 + i] = char(h >> (8 * (3 - i)));
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(p.data() + 12), 17);
  for (int i = 0; i < 4; ++i) p[29 + i] = char(crc >> (8 * (3 - i)));
  return p;
}

// The files of one worker: bytes by media index, stored sizes, and how often each was read.
struct Files {
  std::map<std::size_t, std::string> bytes;
  std::map<std::size_t, std::pair<std::uint32_t, std::uint32_t>> stored;
  std::map<std::size_t, ReadFailure> refuse;
  std::map<std::size_t, int> reads;

  ImageInputs inputs(budget::Budget budget, bool read_plan = true) {
    ImageInputs in{budget, read_plan, {}, {}};
    in.stored_size = [this](std::size_t i) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
      if (auto it = stored.find(i); it != stored.end()) return it->second;
      return std::nullopt;
    };
    in.load_bytes = [this](std::size_t i) -> std::expected<BytesRef, ReadFailure> {
      ++reads[i];
      if (auto it = refuse.find(i); it != refuse.end()) return std::unexpected(it->second);
      const std::string& s = bytes.at(i);
      return std::make_shared<const Bytes>(s.begin(), s.end());
    };
    return in;
  }
};

TEST(LoadImage, FailuresCarryTheirTextAndCounterAndTakeNoBudget) {
  Files f;
  f.stored[0] = {10000, 10000};  // 601,048,576 on its stored size
  f.bytes[0] = test::encode_png(test::noise_rgb(4, 4, 1));
  f.stored[1] = {8000, 6000};  // 289,048,576 at 3 bytes: passes; its header says RGBA
  f.bytes[1] = png_claiming(8000, 6000);
  f.refuse[2] = ReadFailure::too_large;
  f.refuse[3] = ReadFailure::other;
  f.bytes[4] = "not an image at all";
  f.bytes[5] = test::encode_png(test::noise_rgb(50, 40, 1)).substr(0, 120);  // header fine, pixels cut off
  budget::Budget budget(kDefaultBudget);
  WorkerImages w;
  const ImageInputs in = f.inputs(budget);
  struct Case {
    std::size_t index;
    std::string_view text;
    bool read;
  } cases[] = {
      {0, kTooLarge, false},     {1, kTooLarge, true},       {2, kFileTooLarge, true},
      {3, kCouldNotRead, true},  {4, kCouldNotDecode, true}, {5, kCouldNotDecode, true},
  };
  for (const Case& c : cases) {
    ImageRef img = load_image(w, in, c.index);
    ASSERT_TRUE(img->failure) << c.index;
    EXPECT_EQ(img->failure->message, c.text) << c.index;
    EXPECT_EQ(f.reads[c.index], c.read ? 1 : 0) << c.index;
  }
  EXPECT_EQ(w.counts.too_large, 3u);
  EXPECT_EQ(w.counts.decode_failed, 3u);
  // Only the decode that failed midway took a grant, and gave it back.
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_LE(budget.peak(), verdict::memory_estimate(50, 40, ColorType::rgb8));

  // Asked again: the kept failure counts again without a second read.
  load_image(w, in, 4);
  EXPECT_EQ(f.reads[4], 1);
  EXPECT_EQ(w.counts.decode_failed, 4u);
  // Without a read plan nothing is kept, so the file is read again.
  WorkerImages plain;
  const ImageInputs no_plan = f.inputs(budget, false);
  load_image(plain, no_plan, 4);
  load_image(plain, no_plan, 4);
  EXPECT_EQ(f.reads[4], 3);
  EXPECT_EQ(plain.counts.decode_failed, 2u);
  EXPECT_TRUE(plain.images.empty());
}

TEST(LoadImage, ImageIsUprightWithItsTailAndHoldsItsGrantUntilDropped) {
  Files f;
  const test::Pixels wide = test::noise_rgb(40, 20, 2);
  const std::string motion = "\x00\x00\x00\x18" "ftypmp42 trailing video";
  f.bytes[7] = test::encode_jpeg(wide, {.orientation = 6}) + motion;
  f.bytes[8] = test::encode_jpeg(wide).substr(0, 400);  // no end-of-image marker
  budget::Budget budget(kDefaultBudget);
  WorkerImages w;
  const ImageInputs in = f.inputs(budget);
  {
    ImageRef img = load_image(w, in, 7);
    ASSERT_TRUE(img->ok());
    EXPECT_EQ(img->pixels.width, 20u);  // turned by its own orientation
    EXPECT_EQ(img->pixels.height, 40u);
    EXPECT_EQ(std::string(img->trailing.begin(), img->trailing.end()), motion);
    EXPECT_TRUE(img->complete);
    EXPECT_EQ(img->estimate, verdict::memory_estimate(40, 20, ColorType::rgb8));
    EXPECT_EQ(budget.used(), img->estimate);
    EXPECT_EQ(load_image(w, in, 7), img);  // kept: the same image, no second read
    EXPECT_EQ(f.reads[7], 1);
    ImageRef cut = load_image(w, in, 8);
    if (cut->ok()) {  // the decoder fills what is missing
      EXPECT_FALSE(cut->complete);
      EXPECT_TRUE(cut->trailing.empty());
    }
    forget_image(w, 7);
    forget_image(w, 8);
    EXPECT_GT(budget.used(), 0u);  // still held here
  }
  EXPECT_EQ(budget.used(), 0u);
}

// The budget holds room for one image beside another worker's grant; the keeper in hand
// is given back before the worker waits, and decoded again within the member's grant.
TEST(LoadImage, KeeperInHandIsDecodedAgainWithinTheMembersGrant) {
  for (const bool keeper_readable : {true, false}) {
    SCOPED_TRACE(keeper_readable ? "keeper read again" : "keeper unreadable the second time");
    Files f;
    f.bytes[0] = test::encode_png(test::noise_rgb(64, 64, 1));
    f.bytes[1] = test::encode_png(test::noise_rgb(64, 64, 2));
    const std::uint64_t e = verdict::memory_estimate(64, 64, ColorType::rgb8);
    budget::Budget budget(3 * e);
    WorkerImages w;
    const ImageInputs in = f.inputs(budget);
    budget::Grant other = budget.take(e + e / 2);  // another worker's image
    ImageRef keeper = load_image(w, in, 0);
    ASSERT_TRUE(keeper->ok());
    const auto* first = keeper.get();
    w.current = CurrentImage{0, std::move(keeper)};  // the comparison keeps it only there
    if (!keeper_readable) f.refuse[0] = ReadFailure::other;
    std::thread other_worker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      other.release();
    });
    ImageRef member = load_image(w, in, 1);
    other_worker.join();
    ASSERT_TRUE(member->ok());
    ASSERT_TRUE(w.current);
    EXPECT_EQ(w.current->index, 0u);
    EXPECT_NE(w.current->image.get(), first);
    EXPECT_EQ(f.reads[0], 2);
    EXPECT_LE(budget.peak(), 3 * e);
    if (keeper_readable) {
      ASSERT_TRUE(w.current->image->ok());
      EXPECT_EQ(w.current->image->pixels.data, test::noise_rgb(64, 64, 1).data);
      EXPECT_EQ(w.current->image->grant.amount() + member->grant.amount(), 2 * e);
      EXPECT_EQ(budget.used(), 2 * e);
    } else {
      ASSERT_TRUE(w.current->image->failure);
      EXPECT_EQ(w.current->image->failure->message, kCouldNotRead);
      EXPECT_EQ(budget.used(), e);  // the keeper's share went back at once
      EXPECT_EQ(member->grant.amount(), e);
    }
  }
}

// Many workers, each comparing pairs of a keeper and a member that take close to half
// the budget: no worker waits while holding pixel memory of its own, so all finish, and
// the pixels alive at any moment never pass the budget.
TEST(LoadImage, ManyWorkersOnASmallBudgetFinishWithinIt) {
  constexpr int kWorkers = 8, kPairs = 12;
  const std::uint32_t side = 384;
  std::map<std::size_t, std::string> shared;
  for (std::size_t i = 0; i < 6; ++i) shared[i] = test::encode_jpeg(test::noise_rgb(side, side, 10 + i), {.quality = 80});
  const std::uint64_t e = verdict::memory_estimate(side, side, ColorType::rgb8);
  budget::Budget budget(e * 5 / 2);  // two images at a time, and half a third
  std::atomic<std::uint64_t> live{0}, most{0};
  auto note_live = [&](std::int64_t delta) {
    const std::uint64_t now = live.fetch_add(static_cast<std::uint64_t>(delta)) + static_cast<std::uint64_t>(delta);
    std::uint64_t seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  };
  auto worker = [&](int id) {
    Files f;
    f.bytes = shared;
    const ImageInputs in = f.inputs(budget);
    WorkerImages w;
    for (int p = 0; p < kPairs; ++p) {
      const std::size_t k = std::size_t(id + p) % 6, m = std::size_t(id + 2 * p + 1) % 6;
      if (k == m) continue;
      w.current = CurrentImage{k, load_image(w, in, k)};
      ImageRef member = load_image(w, in, m);
      const std::int64_t held = std::int64_t(member->pixels.data.size() + w.current->image->pixels.data.size());
      note_live(held);
      EXPECT_TRUE(member->ok() && w.current->image->ok());
      EXPECT_EQ(w.current->index, k);
      note_live(-held);
      forget_image(w, m);
      w.images.clear();
      w.current.reset();
    }
  };
  auto all = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i) threads.emplace_back(worker, i);
    for (auto& t : threads) t.join();
  });
  if (all.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fprintf(stderr, "workers waited on each other for ever\n");
    std::_Exit(1);  // the waiting threads cannot be ended any other way
  }
  all.get();
  EXPECT_LE(budget.peak(), budget.capacity());
  EXPECT_GE(budget.peak(), 2 * e);
  EXPECT_LE(most.load(), budget.capacity());
  EXPECT_EQ(budget.used(), 0u);
}

}  // namespace
}  // namespace lu::analysis
