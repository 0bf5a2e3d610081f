// The life map: where a person's photos were taken, as dots on half-degree cells of a
// world outline, with the countries and cities they fall in and the years that have
// placed photos. A photo is counted once per asset (a Live Photo pair, a RAW+JPEG pair,
// a file with its sidecars) and once per content (identical bytes found twice).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/store/db.hpp"

namespace lu::lifemap {

inline constexpr double kCellDeg = 0.5;
// The outline's frame: one unit per degree, x = longitude + 180, y = 84 - latitude.
inline constexpr std::string_view kViewBox = "0 0 360 141";

struct LifePoint {
  double lat = 0;  // the cell's centre, to three decimals
  double lon = 0;
  std::uint64_t count = 0;
};

struct LifeYear {
  std::int32_t year = 0;
  std::uint64_t count = 0;  // photos of that year that have a place
};

struct LifeMap {
  std::optional<std::int32_t> year;  // the filter as given
  std::vector<LifePoint> points;     // most photos first, then south to north, west to east
  std::uint64_t photos_with_place = 0;
  std::uint64_t photos_total = 0;
  std::uint64_t countries = 0;
  std::uint64_t cities = 0;
  std::vector<std::string> country_codes;  // ascending
  std::vector<LifeYear> years;             // every year, also under a filter
  double cell_deg = kCellDeg;
};

// The life map of the job's kept photos and videos, all of them or those of `year`. Each
// table is read once, all in one read transaction; a place is named once per
// 0.01-degree spot. Holds the caller's
// connection throughout; a database error ends it with no partial map.
Result<LifeMap> build_life_map(db::Connection& conn, std::int64_t job_id, std::optional<std::int32_t> year);

// The embedded world outline (one SVG path in the frame above) without its trailing
// line break.
std::string_view world_outline();
// The outline as generated at build time, with its trailing line break.
std::string_view embedded_world_outline();

// The statements that read the photos, in the order the build runs them over a database
// that holds only the job, for the benchmark to time the database's own run of them
// beside the whole build. Parameters:
// ?1 the job; ?2, ?3 the lowest and highest id of its photos; ?4, ?5 the lowest and
// highest asset id they name.
std::vector<std::string_view> read_sql();

// Helpers of the build, exposed for their tests.
// The year of a date text: its first four characters when they are ASCII digits worth at
// least 1801 and the fifth byte, if any, starts a character.
std::optional<std::int32_t> year_of(std::string_view date);
// Whether a position can be placed: both finite and in range, and not exactly (0, 0).
bool has_place(std::optional<double> lat, std::optional<double> lon);

}  // namespace lu::lifemap
