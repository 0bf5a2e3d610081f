// Time and place clustering of dated photos: runs of shots split at long pauses and at
// moves of more than 30 km, and trips away from home joined across nights. Pure
// functions over a list the caller prepares; no database, no file, no state, no failure.
// Each call is linear or n log n in the number of items, so whole collections fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lu::cluster {

// A position in decimal degrees.
struct Point {
  double lat = 0;
  double lon = 0;
  bool operator==(const Point&) const = default;
};

// One asset handed to the clustering.
struct ClusterItem {
  std::optional<Point> gps;
  // The local date and time counted as if it were UTC: days since 1970-01-01 of the local
  // date x 86,400 + seconds of the day.
  std::int64_t time = 0;
};

// Indices into the item list, ascending. A list of clusters is in time order.
using Cluster = std::vector<std::size_t>;

// Great-circle distance in km on a sphere of diameter 12,742 km (haversine).
double distance_km(Point a, Point b);

// Clusters of `items` (ascending time): runs of shots less than 3 s apart, split at gaps
// over 8 hours, or of 30 minutes to 8 hours that are at least 17 times the geometric mean
// of the gaps around them; each then split by split_by_distance. Covers every item once.
std::vector<Cluster> split_by_time(std::span<const ClusterItem> items);

// The parts of one time cluster: a new part starts at a geotagged item more than 30 km
// from the previous geotagged one. Items without a position never split.
std::vector<Cluster> split_by_distance(std::span<const ClusterItem> items, const Cluster& cluster);

// The centre of the 0.1-degree cell holding the most geotagged items (ties: the lower
// latitude index, then the lower longitude index); none when no item has a position.
std::optional<Point> home_point(std::span<const ClusterItem> items);

// Joins neighbouring clusters that are both more than 50 km from home, on different days
// and at most 129,599 s apart; the trip so far is judged by all its items. Without a home
// the clusters come back unchanged.
std::vector<Cluster> merge_trips(std::span<const ClusterItem> items, std::vector<Cluster> clusters,
                                 std::optional<Point> home);

// Mean latitude and mean longitude of the cluster's geotagged items (sums in index
// order); none when none of them has a position.
std::optional<Point> centroid(std::span<const ClusterItem> items, const Cluster& cluster);

}  // namespace lu::cluster
