// Closed sets of words: an engine enum whose values are 0, 1, ... in the order of the
// one table of its words, the exact text the database stores and the page reads. Both
// directions go through that table, so a word is never written one way and read another,
// and the contract declares the page's union of words from the same table.
//
// Beside each enum, in the header of the module that owns the word:
//
//   enum class RunState { running, paused, done, failed };
//   template <> struct WordTable<apply::RunState> {
//     static constexpr std::string_view what = "build state";
//     static constexpr std::array<std::string_view, 4> words = {"running", "paused", "done", "failed"};
//   };
//
// Header only, over the standard library and error.hpp: the contract's library, which
// links no engine, reads the tables too.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace lu {

// The words of enum E: `words`, one per value in the enum's order, and `what`, the name
// of the set in the error of an unknown word. Specialised per enum.
template <class E>
struct WordTable;

// The word of a value.
template <class E>
constexpr std::string_view to_word(E value) {
  constexpr const auto& table = WordTable<E>::words;
  return table[static_cast<std::size_t>(value)];
}

// The value whose word equals `word` byte for byte; none for any other text.
template <class E>
constexpr std::optional<E> find_word(std::string_view word) {
  constexpr const auto& table = WordTable<E>::words;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] == word) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The value of a stored word; a word outside the set is invalid data, never a default.
template <class E>
Result<E> from_word(std::string_view word) {
  if (auto value = find_word<E>(word)) return *value;
  return fail(
      Error::invalid_data("unknown " + std::string(WordTable<E>::what) + " word: \"" + std::string(word) + "\""));
}

}  // namespace lu
