// Reading stored JSON strictly: one value with nothing but white space after it, no key
// given twice in one object (nlohmann's own reader keeps the last, so a doubled key could
// change a stored record without anyone seeing it) and nesting no deeper than the caller
// allows.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lu::json_strict {

// The document, or none when the text is not such a value.
std::optional<nlohmann::json> parse(std::string_view text, std::size_t max_depth);

}  // namespace lu::json_strict
