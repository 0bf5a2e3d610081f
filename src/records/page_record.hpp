// What every table of src/records/ uses: the facility (src/contract/record.hpp), the
// JSON value type the page reads as "json", and the small getters tables share.
//
// The files of this folder are compiled into the contract's library, which links no
// engine: a table may name the engine's structs and the functions it reads them with,
// but its declarations must never call them (the contract's generator would not link).
#pragma once

#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/base/words.hpp"
#include "src/contract/record.hpp"

namespace lu::contract {

template <>
inline constexpr bool kJsonValue<nlohmann::ordered_json> = true;

// An engine enum sent as the word of its table (core/base/words.hpp): a WordsOf<E>
// derives from it and names its set.
template <class E>
struct TableWords {
  static constexpr std::string_view word(E value) { return to_word(value); }
};

// The contract's word set of an engine enum: its WordsOf<E> name over the enum's own
// table, so the page's union holds exactly the words the engine stores and sends.
template <class E>
inline constexpr EnumDecl kWordSet{WordsOf<E>::set, WordTable<E>::words};

}  // namespace lu::contract

namespace lu::records {

using contract::declare;
using contract::field;
using contract::lossy;
using contract::path;
using contract::Record;
using contract::spread;
using contract::Text;
using contract::words;

// A figure that may be unknown: none when it is not finite.
inline std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

}  // namespace lu::records
