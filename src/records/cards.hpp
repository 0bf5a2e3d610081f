// The page records of the share cards and the life map.
#pragma once

#include <string_view>
#include <tuple>

#include "core/base/error.hpp"
#include "core/cards/lifemap.hpp"
#include "core/cards/sharecard_render.hpp"
#include "src/records/page_record.hpp"

namespace lu::records {

// The outline of the world's land as one SVG path, and its view box.
struct WorldOutline {
  // Both members only borrow their characters, so the text behind them has to outlive the
  // WorldOutline and whatever reads it: static text fits, a string built in the handler that
  // returns the record does not.
  std::string_view path;
  std::string_view view_box;
};

}  // namespace lu::records

namespace lu::contract {

template <>
struct Record<sharecard::RenderedCard> {
  using T = sharecard::RenderedCard;
  static constexpr std::string_view name = "RenderedCard";
  // path is the one entry read through a function, because the stored path has to pass through
  // path_text to become text. The leading + turns the captureless lambda into a plain function
  // pointer.
  static constexpr auto members = std::tuple{
      field("path", +[](const T& c) { return path_text(c.path); }),
      field("width", &T::width),
      field("height", &T::height),
      field("collage_drawn", &T::collage_drawn),
  };
};

template <>
struct Record<lifemap::LifeMap> {
  using T = lifemap::LifeMap;
  static constexpr std::string_view name = "LifeMap";
  // Each key is a literal written beside a member pointer. Renaming a member of LifeMap stops the
  // build here, but the key does not follow it, so a key changes only when it is edited by hand,
  // together with its readers on the page.
  static constexpr auto members = std::tuple{
      field("year", &T::year),
      field("points", &T::points),
      field("photos_with_place", &T::photos_with_place),
      field("photos_total", &T::photos_total),
      field("countries", &T::countries),
      field("cities", &T::cities),
      field("country_codes", &T::country_codes),
      field("years", &T::years),
      field("cell_deg", &T::cell_deg),
  };
};

template <>
struct Record<lifemap::LifePoint> {
  using T = lifemap::LifePoint;
  static constexpr std::string_view name = "LifePoint";
  static constexpr auto members = std::tuple{field("lat", &T::lat), field("lon", &T::lon), field("count", &T::count)};
};

template <>
struct Record<lifemap::LifeYear> {
  using T = lifemap::LifeYear;
  static constexpr std::string_view name = "LifeYear";
  static constexpr auto members = std::tuple{field("year", &T::year), field("count", &T::count)};
};

template <>
struct Record<records::WorldOutline> {
  using T = records::WorldOutline;
  static constexpr std::string_view name = "WorldOutline";
  static constexpr auto members = std::tuple{field("path", &T::path), field("view_box", &T::view_box)};
};

}  // namespace lu::contract
