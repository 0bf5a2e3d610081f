// The JSON of a page record (src/contract/record.hpp), written from its table: an
// ordered object whose keys follow the table, so the page reads exactly the declared
// record. Values by their C++ type: an empty optional is null, a number that is not
// finite is null, a list an array, a map an object in its own key order, an enum its
// word, a pair a two-value array, a nested record its own object; texts as the member
// shows them (lossy_utf8 where the table says so).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/error.hpp"
#include "shell/host.hpp"
#include "src/contract/record.hpp"

namespace lu::app {

template <class V>
shell::Json page_json(const V& value, contract::Text text = contract::Text::as_is);

namespace page_detail {

using contract::Text;
using shell::Json;

inline std::string shown(std::string_view text, Text how) {
  return how == Text::as_is ? std::string(text) : lossy_utf8(text);
}

template <class V>
Json map_json(const V& map, Text how) {
  Json out = Json::object();
  for (const auto& [key, value] : map) {
    // Counts only: two keys that read as one text add up rather than replace each other.
    if constexpr (std::is_unsigned_v<std::remove_cvref_t<decltype(value)>>) {
      if (how == Text::counts) {
        Json& slot = out[lossy_utf8(key)];
        slot = (slot.is_null() ? 0 : slot.template get<std::uint64_t>()) + value;
        continue;
      }
    }
    out[shown(key, how)] = page_json(value, how);
  }
  return out;
}

}  // namespace page_detail

// The JSON of a record, or of any value a record's member may hold.
template <class V>
shell::Json page_json(const V& value, contract::Text text) {
  using contract::detail::Inner;
  using shell::Json;
  using I = Inner<V>;
  if constexpr (std::is_same_v<V, bool>) {
    return Json(value);
  } else if constexpr (std::is_enum_v<V>) {
    return Json(std::string(contract::WordsOf<V>::word(value)));
  } else if constexpr (std::is_floating_point_v<V>) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
  } else if constexpr (std::is_arithmetic_v<V>) {
    return Json(value);
  } else if constexpr (contract::detail::kText<V>) {
    return Json(page_detail::shown(value, text));
  } else if constexpr (I::optional) {
    return value ? page_json(*value, text) : Json(nullptr);
  } else if constexpr (I::list) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(page_json(item, text));
    return out;
  } else if constexpr (I::text_map) {
    return page_detail::map_json(value, text);
  } else if constexpr (I::pair) {
    return Json::array({page_json(value.first, text), page_json(value.second, text)});
  } else if constexpr (contract::kJsonValue<V>) {
    return Json(value);
  } else {
    static_assert(contract::PageRecord<V>, "a value the page has no form for");
    Json out = Json::object();
    std::apply([&](const auto&... m) { (out.emplace(std::string(m.name), page_json(m.of(value), m.shown.text)), ...); },
               contract::Record<V>::members);
    return out;
  }
}

}  // namespace lu::app
