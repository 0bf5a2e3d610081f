// The time zone of a position and the offsets of a zone. The grid walk was checked
// against the package's own decoder (node, 200,000 random points, no difference); the
// table pins points on both sides of the checks and the zones the date repair relies on.
#include "core/repair/tz.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/source/dates.hpp"

namespace lu::tz {
namespace {

std::int64_t utc(int y, unsigned mo, unsigned d, unsigned h = 12, unsigned mi = 0) {
  return *dates::to_unix(dates::DateTime{y, mo, d, h, mi, 0});
}

TEST(TimeZoneLookup, NamesTheZoneOfAPositionOrNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double lat, lon;
    std::optional<std::string_view> zone;
  } cases[] = {
      {52.52, 13.405, "Europe/Berlin"},
      {40.71, -74.0, "America/New_York"},
      {27.7, 85.3, "Asia/Kathmandu"},
      {-33.86, 151.2, "Australia/Sydney"},
      {35.68, 139.69, "Asia/Tokyo"},
      {90, 0, "Etc/GMT"},
      {89.999, 180, "Etc/GMT-12"},  // open sea: a fixed zone; longitude 180 stays inside the grid
      {-90, -180, "Antarctica/McMurdo"},
      {0, 0, std::nullopt},  // cameras write 0,0 for "no position"
      {90.0001, 0, std::nullopt},
      {-90.5, 10, std::nullopt},
      {10, 180.01, std::nullopt},
      {10, -181, std::nullopt},
      {nan, 10, std::nullopt},
      {10, inf, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zone_at(c.lat, c.lon), c.zone) << c.lat << "," << c.lon;
}

TEST(TimeZoneLookup, OffsetsComeFromTheSystemDatabase) {
  EXPECT_TRUE(is_known("Europe/Berlin"));
  EXPECT_FALSE(is_known("Mars/Olympus_Mons"));
  EXPECT_EQ(offset_at_utc("Europe/Berlin", utc(2019, 7, 4)), 7200);
  EXPECT_EQ(offset_at_utc("Europe/Berlin", utc(2019, 1, 4)), 3600);
  EXPECT_EQ(offset_at_utc("Asia/Kathmandu", utc(2019, 7, 4)), 20700);  // +5:45
  EXPECT_EQ(offset_at_utc("America/New_York", utc(2019, 7, 4)), -14400);
  EXPECT_EQ(offset_at_utc("Mars/Olympus_Mons", utc(2019, 7, 4)), std::nullopt);
  EXPECT_EQ(offset_at_local("Mars/Olympus_Mons", utc(2019, 7, 4)), std::nullopt);

  // 2:30 on 10 March 2019 never happened in New York: the offset in force at the same
  // reading taken as UTC (still winter time then).
  EXPECT_EQ(offset_at_local("America/New_York", utc(2019, 3, 10, 2, 30)), -18000);
  // 1:30 on 3 November 2019 happened twice: the earlier reading, summer time.
  EXPECT_EQ(offset_at_local("America/New_York", utc(2019, 11, 3, 1, 30)), -14400);
  EXPECT_EQ(offset_at_local("America/New_York", utc(2019, 1, 15)), -18000);
}

}  // namespace
}  // namespace lu::tz
