/*
 * Groups photos into events by looking at pauses first and places second. Shots in quick
 * succession become runs, the gaps between runs are weighed against their neighbours to find the
 * breaks, and each resulting cluster is cut again where the position jumps. Separately, the most
 * used map cell serves as home, and neighbouring clusters far from it are joined into trips.
 * Everything works on indices into one item list in ascending time, and that order must hold for
 * the gaps and the day tests to make sense.
 */
#include "core/organize/cluster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace lu::cluster {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kEarthDiameterKm = 12742.0;
constexpr std::int64_t kRunGap = 3;               // shots closer than this are one run
constexpr std::int64_t kAlwaysSplit = 28800;      // 8 hours
constexpr std::int64_t kNeverSplit = 1800;        // 30 minutes
constexpr std::ptrdiff_t kWindow = 10;            // gaps on each side of the tested one
// The natural logarithm of 17: gaps are compared as logarithms, so "17 times the mean" becomes an
// addition.
constexpr double kLn17 = 2.833213344056216;
constexpr double kSplitKm = 30.0;
constexpr double kHomeCell = 0.1;
constexpr double kTripKm = 50.0;
constexpr std::int64_t kTripGap = 129599;         // just under 36 hours
constexpr std::int64_t kDay = 86400;

// b - a without overflow: times come from stored dates, but nothing here may fail.
std::int64_t diff(std::int64_t b, std::int64_t a) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(b, a, &out)) return out;
  return b > a ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// C++ division truncates towards zero, so -1 / 86400 would give 0 and put the last second of 1969
// on the same day as 1970-01-01; the correction gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// floor(x / 0.1) as a 64-bit integer: NaN gives 0, values beyond the range saturate.
std::int64_t cell_index(double x) {
  double f = std::floor(x / kHomeCell);
  if (std::isnan(f)) return 0;
  // The literal rounds to 2^63 as a double, one more than the largest 64-bit integer, so equality
  // must saturate too; casting such a value would be undefined.
  if (f >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

std::vector<Cluster> runs_of(std::span<const ClusterItem> items) {
  std::vector<Cluster> runs;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Each shot is measured against the one before it, not the start of the run: times 0, 2, 4 and
    // 6 form one run, and a shot at 9 opens the next.
    if (runs.empty() || diff(items[i].time, items[runs.back().back()].time) >= kRunGap)
      runs.emplace_back();
    runs.back().push_back(i);
  }
  return runs;
}

// Averaging logarithms gives the geometric mean of the window, which is cut short at both ends of
// the list. With gaps of 60, 60, 3600, 60 and 60 s the mean is about 136 s, so the hour passes the
// limit of about 2,313 s and splits. The tested gap is part of its own mean, so a lone gap of 8
// hours or less never splits.
bool splits_at(const std::vector<std::int64_t>& gaps, const std::vector<double>& logs, std::size_t k) {
  if (gaps[k] > kAlwaysSplit) return true;
  if (gaps[k] < kNeverSplit) return false;
  std::size_t lo = k > static_cast<std::size_t>(kWindow) ? k - kWindow : 0;
  std::size_t hi = std::min(gaps.size() - 1, k + kWindow);
  double sum = 0;
  for (std::size_t j = lo; j <= hi; ++j) sum += logs[j];
  return logs[k] >= sum / static_cast<double>(hi - lo + 1) + kLn17;  // false for NaN
}

// Running sums of one cluster's geotagged items, in index order, so that a growing trip
// is judged by all its items without summing it again at every test.
struct Centre {
  double lat = 0;
  double lon = 0;
  std::size_t n = 0;
  void add(std::span<const ClusterItem> items, const Cluster& c) {
    for (std::size_t i : c)
      if (items[i].gps) {
        lat += items[i].gps->lat;
        lon += items[i].gps->lon;
        ++n;
      }
  }
  std::optional<Point> point() const {
    if (n == 0) return std::nullopt;
    return Point{lat / static_cast<double>(n), lon / static_cast<double>(n)};
  }
};

bool joins_trip(std::span<const ClusterItem> items, const Cluster& p, const Centre& pc,
                const Cluster& c, Point home) {
  auto p_centre = pc.point();
  if (!p_centre || !(distance_km(*p_centre, home) > kTripKm)) return false;
  auto c_centre = centroid(items, c);
  if (!c_centre) return false;
  std::int64_t last = items[p.back()].time;
  // The pause runs from the trip's last item to the new cluster's first, so a trip can grow over
  // many days as long as each single pause is short enough.
  std::int64_t first = items[c.front()].time;
  if (diff(first, last) > kTripGap) return false;
  if (!(distance_km(*c_centre, home) > kTripKm)) return false;
  // Two clusters at 09:00 and 20:00 of one day stay apart, while 23:50 and 00:10 the next morning
  // may join.
  return floor_div(first, kDay) != floor_div(last, kDay);
}

}  // namespace

double distance_km(Point a, Point b) {
  double lat1 = a.lat * kDegToRad;
  double lat2 = b.lat * kDegToRad;
  double dlat = (b.lat - a.lat) * kDegToRad;
  double dlon = (b.lon - a.lon) * kDegToRad;
  double s1 = std::sin(dlat / 2);
  double s2 = std::sin(dlon / 2);
  double h = s1 * s1 + std::cos(lat1) * std::cos(lat2) * s2 * s2;
  // Rounding can lift the root slightly above 1 for opposite points, where asin would give NaN,
  // hence the cap.
  return kEarthDiameterKm * std::asin(std::min(1.0, std::sqrt(h)));
}

std::vector<Cluster> split_by_time(std::span<const ClusterItem> items) {
  std::vector<Cluster> runs = runs_of(items);
  if (runs.empty()) return {};
  std::vector<std::int64_t> gaps;
  std::vector<double> logs;
  for (std::size_t k = 0; k + 1 < runs.size(); ++k) {
    std::int64_t g = diff(items[runs[k + 1].front()].time, items[runs[k].back()].time);
    gaps.push_back(g < 2 ? 1 : g);  // every gap counts as at least 1 s
    logs.push_back(std::log(static_cast<double>(gaps.back())));
  }
  // Gap k lies between runs k and k + 1, so the first run is placed up front and each gap decides
  // where the run after it goes.
  std::vector<Cluster> by_time(1, runs[0]);
  for (std::size_t k = 0; k < gaps.size(); ++k) {
    if (splits_at(gaps, logs, k)) by_time.emplace_back();
    by_time.back().insert(by_time.back().end(), runs[k + 1].begin(), runs[k + 1].end());
  }
  std::vector<Cluster> out;
  for (const Cluster& c : by_time)
    for (Cluster& part : split_by_distance(items, c)) out.push_back(std::move(part));
  return out;
}

// The comparison is with the last known position, so a slow drift in 20 km steps never splits. An
// item without a position stays in the current part and leaves that position as it was.
std::vector<Cluster> split_by_distance(std::span<const ClusterItem> items, const Cluster& cluster) {
  std::vector<Cluster> parts(1);
  std::optional<Point> previous;
  for (std::size_t i : cluster) {
    const auto& gps = items[i].gps;
    if (gps && previous && distance_km(*previous, *gps) > kSplitKm && !parts.back().empty())
      parts.emplace_back();
    parts.back().push_back(i);
    if (gps) previous = gps;
  }
  return parts;
}

std::optional<Point> home_point(std::span<const ClusterItem> items) {
  std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> counts;
  for (const auto& item : items)
    if (item.gps) ++counts[{cell_index(item.gps->lat), cell_index(item.gps->lon)}];
  if (counts.empty()) return std::nullopt;
  auto best = counts.begin();  // the map's order settles ties: lower latitude, then longitude
  // The strict comparison keeps the earlier cell on equal counts, which is what makes the tie rule
  // hold.
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it->second > best->second) best = it;
  // The half step moves from the cell's lower corner to its middle: latitude 52.37 falls in cell
  // 523, whose centre is 52.35.
  return Point{(static_cast<double>(best->first.first) + 0.5) * kHomeCell,
               (static_cast<double>(best->first.second) + 0.5) * kHomeCell};
}

std::vector<Cluster> merge_trips(std::span<const ClusterItem> items, std::vector<Cluster> clusters,
                                 std::optional<Point> home) {
  if (!home) return clusters;
  std::vector<Cluster> out;
  Centre last_centre;
  for (Cluster& c : clusters) {
    if (!out.empty() && joins_trip(items, out.back(), last_centre, c, *home)) {
      last_centre.add(items, c);
      out.back().insert(out.back().end(), c.begin(), c.end());
      continue;
    }
    last_centre = Centre{};
    // The sums must be taken before the move below empties the cluster; they always describe the
    // last cluster in the output.
    last_centre.add(items, c);
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<Point> centroid(std::span<const ClusterItem> items, const Cluster& cluster) {
  Centre c;
  c.add(items, cluster);
  return c.point();
}

}  // namespace lu::cluster
