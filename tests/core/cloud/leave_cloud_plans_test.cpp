// The storage plans and the saving of a choice: sums in cents and dollars, the label of
// the providers in the order chosen, and the refusals of an unknown id or a second plan
// of one provider.
#include "core/cloud/leave_cloud_plans.hpp"

#include <gtest/gtest.h>

namespace lu::leave_cloud {
namespace {

// Fixes the order of the table: seven Google One plans at places 0 to 6, then seven Amazon Photos
// plans, the last costing 179970 cents a year.
TEST(StoragePlans, TableListsEachProviderSmallestFirst) {
  auto plans = storage_plans();
  ASSERT_EQ(plans.size(), 14u);
  EXPECT_EQ(plans.front().id, "google_one_100gb");
  EXPECT_EQ(plans[6].id, "google_one_30tb");
  EXPECT_EQ(plans[7].id, "amazon_photos_100gb");
  EXPECT_EQ(plans.back().usd_per_year_cents, 179970u);
  for (std::size_t i = 1; i < plans.size(); ++i) {
    // Sizes must grow only within one provider. At place 7 the table drops from 30 TB back to 100
    // GB, and that step is not compared.
    if (plans[i].provider == plans[i - 1].provider) {
      EXPECT_GT(plans[i].storage_gb, plans[i - 1].storage_gb) << plans[i].id;
    }
    EXPECT_TRUE(plans[i].estimate);
  }
  EXPECT_EQ(prices_as_of(), "Dec 2026");
  EXPECT_TRUE(prices_note().starts_with("Estimated US prices with yearly billing, as of Dec 2026. Check https://"));
  EXPECT_TRUE(prices_note().ends_with(" for current prices."));
}

// Ids are matched exactly, including case, and the first bad one is named. Repeating the same id
// counts as a second plan of its provider. An empty choice is accepted, with a sum of 0 and an
// empty label.
TEST(StoragePlans, ResolveSumsOrRefusesTheFirstBadChoice) {
  struct Case {
    std::vector<std::string> ids;
    std::uint64_t cents;
    double dollars;
    const char* label;
    const char* error;  // null: accepted
  } cases[] = {
      {{"google_one_2tb", "amazon_photos_1tb"}, 15998, 159.98, "Google One + Amazon Photos", nullptr},
      {{"amazon_photos_1tb", "google_one_2tb"}, 15998, 159.98, "Amazon Photos + Google One", nullptr},
      {{"amazon_photos_30tb"}, 179970, 1799.7, "Amazon Photos", nullptr},
      {{}, 0, 0.0, "", nullptr},
      {{"google_one_100gb", "google_one_200gb"}, 0, 0, "",
       "choose one Google One plan, not both google_one_100gb and google_one_200gb"},
      {{"amazon_photos_1tb", "amazon_photos_1tb"}, 0, 0, "",
       "choose one Amazon Photos plan, not both amazon_photos_1tb and amazon_photos_1tb"},
      {{"google_one_100gb", "dropbox_2tb"}, 0, 0, "", "unknown plan id: dropbox_2tb"},
      {{"nope", "Google_one_100gb"}, 0, 0, "", "unknown plan id: nope"},
      {{"google_one_100GB"}, 0, 0, "", "unknown plan id: google_one_100GB"},
  };
  for (const Case& c : cases) {
    auto s = resolve_plans(c.ids);
    if (c.error) {
      ASSERT_FALSE(s) << c.error;
      EXPECT_EQ(s.error(), c.error);
      // A refusal holds only the message, so there is no sum or label to compare.
      continue;
    }
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->plans.size(), c.ids.size());
    // The cents are the exact sum and the dollars come to a hundredth of it: 15998 cents are
    // 159.98. The dollars are floating point, so they are compared with a small tolerance.
    EXPECT_EQ(s->usd_per_year_cents, c.cents);
    EXPECT_DOUBLE_EQ(s->usd_per_year, c.dollars);
    EXPECT_EQ(s->providers_label, c.label);
    EXPECT_TRUE(s->estimate);
    EXPECT_EQ(s->prices_as_of, "Dec 2026");
    EXPECT_EQ(s->note, prices_note());
  }
}

}  // namespace
}  // namespace lu::leave_cloud
