#include "core/organize/cluster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lu::cluster {
namespace {

constexpr std::int64_t kDay = 86400;

std::vector<ClusterItem> at_times(const std::vector<std::int64_t>& times) {
  std::vector<ClusterItem> items;
  for (auto t : times) items.push_back({std::nullopt, t});
  return items;
}

std::vector<std::size_t> sizes(const std::vector<Cluster>& clusters) {
  std::vector<std::size_t> out;
  for (const auto& c : clusters) out.push_back(c.size());
  return out;
}

TEST(Cluster, DistanceIsHaversineOnTheGivenSphere) {
  EXPECT_DOUBLE_EQ(distance_km({0, 0}, {0, 0}), 0.0);
  // A quarter of the equator: pi/2 x 6,371 km.
  EXPECT_NEAR(distance_km({0, 0}, {0, 90}), 12742.0 * std::asin(std::sqrt(0.5)), 1e-9);
  EXPECT_NEAR(distance_km({0, 0}, {0, 180}), 12742.0 * std::asin(1.0), 1e-9);  // h clamps at 1
  EXPECT_NEAR(distance_km({10, 0}, {10.1, 0}), 11.1195, 1e-3);
}

TEST(Cluster, RunsAndGapThresholds) {
  struct Case { std::vector<std::int64_t> times; std::vector<std::size_t> want; };
  const Case cases[] = {
      {{}, {}},
      {{0, 2}, {2}},                       // 2 s apart: one run
      {{0, 3}, {2}},                       // two runs, but a gap of 3 s never splits
      {{0, 28801}, {1, 1}},                // over 8 hours always splits
      {{0, 1799}, {2}},                    // under 30 minutes never splits
      // 1,800 s goes through the test; a lone gap equals the mean of its window, so no split.
      {{0, 1800}, {2}},
  };
  for (const auto& c : cases) {
    const auto& want = c.want;
    EXPECT_EQ(sizes(split_by_time(at_times(c.times))), want) << c.times.size();
  }
}

TEST(Cluster, LogarithmTestAgainstTheWindow) {
  // Ten gaps of 100 s, then gaps of g: a gap splits when ln g >= mean of its window + ln 17.
  auto with_gap = [](std::int64_t g) {
    std::vector<std::int64_t> t{0};
    for (int i = 0; i < 10; ++i) t.push_back(t.back() + 100);
    t.push_back(t.back() + g);
    for (int i = 0; i < 10; ++i) t.push_back(t.back() + 100);
    return at_times(t);
  };
  // Window of 21 gaps: 20 of ln 100 and ln g. Split when ln g >= (20 ln 100 + ln g)/21 + ln 17,
  // i.e. ln g >= ln 100 + 21/20 ln 17: g >= 100 x 17^1.05 = 1,958.6 s.
  EXPECT_EQ(sizes(split_by_time(with_gap(1958))), (std::vector<std::size_t>{22}));
  EXPECT_EQ(sizes(split_by_time(with_gap(1959))), (std::vector<std::size_t>{11, 11}));
  EXPECT_EQ(sizes(split_by_time(with_gap(28800))), (std::vector<std::size_t>{11, 11}));

  // Equal gaps never split, whatever their size within the tested band.
  std::vector<std::int64_t> even;
  for (int i = 0; i < 30; ++i) even.push_back(i * 20000);
  EXPECT_EQ(sizes(split_by_time(at_times(even))), (std::vector<std::size_t>{30}));
}

TEST(Cluster, DistanceSplitsAtTheSecondGeotaggedItem) {
  // 40 km apart on a meridian: 0.36 degrees of latitude.
  std::vector<ClusterItem> items{
      {Point{45.0, 7.0}, 0}, {std::nullopt, 10}, {std::nullopt, 20}, {Point{45.36, 7.0}, 30}, {std::nullopt, 40}};
  auto parts = split_by_time(items);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], (Cluster{0, 1, 2}));
  EXPECT_EQ(parts[1], (Cluster{3, 4}));

  // Exactly at the threshold or below does not split; the new position becomes the reference.
  std::vector<ClusterItem> hops{{Point{45.0, 7.0}, 0}, {Point{45.2, 7.0}, 10}, {Point{45.4, 7.0}, 20}};
  EXPECT_EQ(split_by_distance(hops, {0, 1, 2}).size(), 1u);  // 22 km each hop, 44 km overall
}

TEST(Cluster, HomePointCells) {
  EXPECT_FALSE(home_point(at_times({0, 1})).has_value());
  // 0.3 / 0.1 is just below 3: cell 2, centre 0.25.
  auto h = home_point(std::vector<ClusterItem>{{Point{0.3, 1.0}, 0}});
  ASSERT_TRUE(h);
  EXPECT_DOUBLE_EQ(h->lat, 2.5 * 0.1);
  EXPECT_DOUBLE_EQ(h->lon, 10.5 * 0.1);
  // Most items win; on a tie the lower latitude, then the lower longitude cell.
  std::vector<ClusterItem> items{{Point{5.05, 5.05}, 0}, {Point{-3.05, 9.05}, 1}, {Point{-3.05, 2.05}, 2},
                                 {Point{5.06, 5.06}, 3}, {Point{-3.04, 2.04}, 4}};
  h = home_point(items);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->lat, -3.05, 1e-9);
  EXPECT_NEAR(h->lon, 2.05, 1e-9);
  // Negative coordinates floor downwards.
  h = home_point(std::vector<ClusterItem>{{Point{-0.05, -0.05}, 0}});
  EXPECT_NEAR(h->lat, -0.05, 1e-12);
}

TEST(Cluster, TripsJoinAcrossNightsOnly) {
  // Home at (0.05, 0.05); two clusters 60 km away (0.54 degrees north), 20 hours apart.
  Point home{0.05, 0.05};
  Point away{0.59, 0.05};
  auto two = [&](std::int64_t t1, std::int64_t t2) {
    return std::vector<ClusterItem>{{away, t1}, {away, t2}};
  };
  auto across = two(10 * 3600, 30 * 3600);  // 10:00 and 06:00 the next day
  EXPECT_EQ(merge_trips(across, {{0}, {1}}, home), (std::vector<Cluster>{{0, 1}}));
  auto same_day = two(1 * 3600, 21 * 3600);
  EXPECT_EQ(merge_trips(same_day, {{0}, {1}}, home).size(), 2u);
  // 129,599 s apart joins, 129,600 s does not.
  EXPECT_EQ(merge_trips(two(0, 129599), {{0}, {1}}, home).size(), 1u);
  EXPECT_EQ(merge_trips(two(0, 129600), {{0}, {1}}, home).size(), 2u);
  // Days are floored before 1970 as well: -1 s and 10 s fall on different days.
  EXPECT_EQ(merge_trips(two(-1, 10), {{0}, {1}}, home).size(), 1u);
  // Near home (40 km) nothing joins; without a home the input comes back.
  std::vector<ClusterItem> near{{Point{0.41, 0.05}, 0}, {Point{0.41, 0.05}, 20 * 3600 + kDay}};
  EXPECT_EQ(merge_trips(near, {{0}, {1}}, home).size(), 2u);
  EXPECT_EQ(merge_trips(across, {{0}, {1}}, std::nullopt).size(), 2u);
  // A cluster without a position breaks the chain.
  std::vector<ClusterItem> blind{{away, 0}, {std::nullopt, 20 * 3600}};
  EXPECT_EQ(merge_trips(blind, {{0}, {1}}, home).size(), 2u);
}

TEST(Cluster, TripIsJudgedByAllItsItems) {
  // 100 km north of home, then 55 km south the next day: they join (each is away). The
  // trip's mean now lies 22 km from home, so a third cluster 55 km south does not join,
  // although the last cluster alone would have let it.
  Point home{0.05, 0.05};
  std::vector<ClusterItem> items{{Point{0.95, 0.05}, 0},
                                 {Point{-0.45, 0.05}, kDay + 100},
                                 {Point{-0.45, 0.05}, 2 * kDay + 100}};
  auto out = merge_trips(items, {{0}, {1}, {2}}, home);
  EXPECT_EQ(out, (std::vector<Cluster>{{0, 1}, {2}}));
  EXPECT_EQ(centroid(items, {0, 1, 2})->lat, (0.95 + -0.45 + -0.45) / 3);
  EXPECT_FALSE(centroid(items, {}).has_value());
}

}  // namespace
}  // namespace lu::cluster
