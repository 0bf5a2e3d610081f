/*
 * Checks the state that image comparison carries from cluster to cluster, along with the small
 * rules it rests on. A verdict cache is created over a context, a budget and a read plan, cleared
 * between clusters, and finished once to hand back its summed counts. Images are shared by pointer
 * and carry their own budget grant, so memory returns to the budget when the last holder lets go,
 * not when the cache forgets them. The remaining tests pin failure texts and counters, the limits
 * of budget arithmetic, and how size and decode flags are read.
 */
#include "core/analysis/analysis_compare.hpp"

#include <gtest/gtest.h>

namespace lu::analysis {
namespace {

TEST(CompareState, ANewCacheIsEmptyAndClearingKeepsCountersFileAndPlan) {
  CompareContext context;
  budget::Budget budget(1000);
  ReadPlan plan;
  plan.representative = std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0, 0});
  auto cache = new_verdict_cache(context, budget, plan);
  EXPECT_EQ(cache.context, &context);
  budget::Grant taken = cache.budget.take(10);  // the cache takes from the run's budget itself
  EXPECT_EQ(budget.used(), 10u);
  taken.release();
  EXPECT_TRUE(cache.images.empty() && cache.kept.empty() && !cache.current && !cache.source_file);
  EXPECT_EQ(cache.kept_bytes, 0u);
  EXPECT_EQ(cache.counts, Counts{});

  // One cluster's work: an image holding a grant, kept bytes, a current keeper, an open
  // file, counts.
  auto pixels = std::make_shared<LoadedImage>();
  pixels->grant = budget.take(100);
  ImageRef image = pixels;
  // Leaves `image` as the only reference outside the cache, so the use count of 1 after clearing
  // proves that both the map entry and the current keeper were dropped.
  pixels.reset();
  cache.images[3] = image;
  cache.current = CurrentImage{3, image};
  cache.kept[3] = std::make_shared<const std::vector<std::uint8_t>>(10, 0);
  cache.kept_bytes = 10;
  cache.source_file.emplace();
  cache.counts.files_read = 2;
  cache.counts.pixel_checks = 1;
  clear_verdict_cache(cache);
  EXPECT_TRUE(cache.images.empty() && cache.kept.empty() && !cache.current);
  EXPECT_EQ(cache.kept_bytes, 0u);
  EXPECT_EQ(image.use_count(), 1);  // the cache holds nothing of it any more
  image.reset();
  EXPECT_EQ(budget.used(), 0u);  // the last holder gone, the grant is back
  EXPECT_TRUE(cache.source_file.has_value());
  ASSERT_TRUE(cache.reader.has_value());
  EXPECT_EQ(cache.reader->representative->size(), 2u);

  // A second cluster adds to the same counters; finishing answers the sum.
  cache.counts.files_read += 3;
  cache.counts.too_large += 1;
  // Counts run across clusters, so files_read is 2 + 3 = 5, and finishing also closes the source
  // file that clearing left open.
  Counts total = finish_verdict_cache(cache);
  EXPECT_EQ(total.files_read, 5u);
  EXPECT_EQ(total.pixel_checks, 1u);
  EXPECT_EQ(total.too_large, 1u);
  EXPECT_FALSE(cache.source_file.has_value());
}

TEST(CompareState, FailuresCarryTheirFixedTextAndCounter) {
  const std::tuple<ImageFailure, std::string_view, FailureCounter> cases[] = {
      {kFailTooLarge, "too large to compare within the memory budget", FailureCounter::too_large},
      {kFailFileTooLarge, "file too large to compare", FailureCounter::too_large},
      {kFailCouldNotRead, "could not read the file", FailureCounter::decode_failed},
      {kFailCouldNotDecode, "could not decode", FailureCounter::decode_failed},
  };
  Counts counts;
  for (const auto& [f, text, counter] : cases) {
    EXPECT_EQ(f.message, text);
    EXPECT_EQ(f.counts_as, counter);
    EXPECT_FALSE(LoadedImage::failed(f).ok());
    count_failure(counts, f);
  }
  // Each failure was counted once and two of the four map to each counter.
  EXPECT_EQ(counts.too_large, 2u);
  EXPECT_EQ(counts.decode_failed, 2u);
  EXPECT_EQ(counts.pixel_checks, 0u);
}

TEST(CompareState, BudgetIsAtLeastOneByteAndAGrantNeverDrivesItBelowZero) {
  budget::Budget budget(0);
  EXPECT_EQ(budget.capacity(), 1u);
  budget::Budget run(100);
  {
    auto image = std::make_shared<LoadedImage>();
    image->grant = run.take(40);
    auto holder = image;
    // The grant belongs to the image, so dropping one of two pointers returns nothing: 40 bytes
    // stay in use until `holder` leaves the scope.
    image.reset();
    EXPECT_EQ(holder->grant.amount(), 40u);
    EXPECT_EQ(run.used(), 40u);
  }
  EXPECT_EQ(run.used(), 0u);
  // Nothing is in use here, so an unclamped unsigned subtraction of 50 would wrap to a huge value.
  run.release(50);
  EXPECT_EQ(run.used(), 0u);  // never below zero
}

TEST(CompareState, DisplayedSizeAndCleanDecode) {
  media::Media m;
  EXPECT_EQ(displayed_size(m), std::nullopt);
  m.width = 4000;
  m.height = 3000;
  EXPECT_EQ(displayed_size(m), (std::pair<std::uint32_t, std::uint32_t>{4000, 3000}));
  for (std::uint32_t o = 1; o <= 8; ++o) {
    m.orientation = o;
    // Orientations 5 to 8 turn the picture a quarter, which swaps the sides: 4000x3000 is shown as
    // 3000x4000.
    auto want = o >= 5 ? std::pair<std::uint32_t, std::uint32_t>{3000, 4000} : std::pair<std::uint32_t, std::uint32_t>{4000, 3000};
    EXPECT_EQ(displayed_size(m), want) << o;
  }
  // Neither decode flag has been set yet, and that counts as clean; below, either one being false
  // is enough to fail.
  EXPECT_TRUE(decodes_cleanly(m));
  m.ends_with_eoi = true;
  m.decode_ok = false;
  EXPECT_FALSE(decodes_cleanly(m));
  m.decode_ok = true;
  m.ends_with_eoi = false;
  EXPECT_FALSE(decodes_cleanly(m));
}

}  // namespace
}  // namespace lu::analysis
