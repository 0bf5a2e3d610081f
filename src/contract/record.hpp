// A record of answers and event payloads, declared once: a struct and the table of its
// members, each the key the page reads, how the value is read from the struct (a pointer
// to a member, a function of the struct, or a path through a member) and how its text is
// shown. From the one table come the record's declaration in the contract, each member's
// type written from its C++ type (declare<T>(), in the language of type_expr.hpp), and
// the application's JSON of it (src/commands/page_json.hpp), keys in the table's order.
//
// A table is a specialisation of Record<T> with the record's page name and its members:
//
//   template <> struct Record<lifemap::LifeYear> {
//     using T = lifemap::LifeYear;
//     static constexpr std::string_view name = "LifeYear";
//     static constexpr auto members = std::tuple{field("year", &T::year), field("count", &T::count)};
//   };
//
// Types from C++ types: bool is "boolean", any other number "number", text "string" (or
// the word set the member names), std::optional<V> "V | null", a std::vector<V> "V[]", a
// std::map keyed by text "map<V>", a record its name, an enum the word set of its
// WordsOf<E> ("string" when it names none), a std::pair (sent as a two-value array) and a
// value of the opaque JSON type "json". Only the standard library: the contract's
// generator compiles the tables without linking the engine whose structs they read.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "src/contract/decl.hpp"

namespace lu::contract {

// How the texts of a member reach the page.
enum class Text {
  as_is,   // as held; the shell's writer replaces invalid UTF-8 when it sends the answer
  lossy,   // through lossy_utf8 first (every invalid byte one U+FFFD): texts, each text of
           // a list, the keys of a map; keys that then read alike keep the later value
  counts,  // a map of counts with lossy keys, where keys that read alike add their counts
};

// A member's text handling and, for a text that takes the words of a closed set, the
// name of that set (its declared type in place of "string").
struct Shown {
  std::string_view words;
  Text text = Text::as_is;
};

inline constexpr Shown lossy{{}, Text::lossy};
inline constexpr Shown counts{{}, Text::counts};
constexpr Shown words(std::string_view set, Text text = Text::as_is) { return {set, text}; }

// The table of a page record: `name` and `members`, a tuple of Member. Specialised per record.
template <class T>
struct Record;

template <class T>
concept PageRecord = requires {
  { Record<T>::name } -> std::convertible_to<std::string_view>;
  Record<T>::members;
};

// An enum sent as a word: `set`, the name of its word set (empty: declared "string"),
// and `word`, the function that gives the word of a value. Specialised per enum.
template <class E>
struct WordsOf;

// Whether V is the opaque JSON value type (declared "json", sent as it is). The
// application says so for its JSON type.
template <class V>
inline constexpr bool kJsonValue = false;

// A member read through a member of the record: `outer` (a pointer to a member, which
// may hold a pointer), then `inner` on what it holds.
template <class Outer, class Inner>
struct Path {
  Outer outer;
  Inner inner;
};

namespace detail {

template <class X>
struct IsPath : std::false_type {};
template <class O, class I>
struct IsPath<Path<O, I>> : std::true_type {};

template <class X>
constexpr const auto& deref(const X& x) {
  if constexpr (std::is_pointer_v<X>) {
    return *x;
  } else {
    return x;
  }
}

template <class T, class Get>
constexpr decltype(auto) access(const Get& get, const T& record) {
  if constexpr (std::is_member_object_pointer_v<Get>) {
    return (record.*get);
  } else if constexpr (IsPath<Get>::value) {
    return access(get.inner, deref(access(get.outer, record)));
  } else {
    return get(record);
  }
}

}  // namespace detail

// One member of a record's table.
template <class T, class Get>
struct Member {
  using value_type = std::remove_cvref_t<decltype(detail::access(std::declval<const Get&>(), std::declval<const T&>()))>;

  std::string_view name;
  Get get;
  Shown shown{};

  constexpr decltype(auto) of(const T& record) const { return detail::access(get, record); }
};

// A member read by a pointer to a data member.
template <class T, class V>
  requires(!std::is_function_v<V>)
constexpr Member<T, V T::*> field(std::string_view name, V T::*get, Shown shown = {}) {
  return {name, get, shown};
}

// A member worked out from the record (a word's label, a figure that may be unknown).
template <class T, class R>
constexpr Member<T, R (*)(const T&)> field(std::string_view name, R (*get)(const T&), Shown shown = {}) {
  return {name, get, shown};
}

// A member read through another: path(&Outer::part, &Part::value).
template <class T, class V, class Inner>
  requires(!std::is_function_v<V>)
constexpr Member<T, Path<V T::*, Inner>> field(std::string_view name, Path<V T::*, Inner> get, Shown shown = {}) {
  return {name, get, shown};
}

template <class O, class I>
constexpr Path<O, I> path(O outer, I inner) {
  return {outer, inner};
}

// The members of another record's table, read through `outer`: a record that is that
// record and more lists them in its own table (std::tuple_cat with its own members).
template <class T, class V, class... Ms>
  requires(!std::is_function_v<V>)
constexpr auto spread(V T::*outer, const std::tuple<Ms...>& inner) {
  return std::apply(
      [&](const auto&... m) {
        return std::tuple{Member<T, Path<V T::*, decltype(m.get)>>{m.name, Path<V T::*, decltype(m.get)>{outer, m.get},
                                                                   m.shown}...};
      },
      inner);
}

// The same members with the one named `name` shown otherwise (a spread member that this
// record declares as a word of a set, say). Naming no member does not compile.
template <class... Ms>
constexpr std::tuple<Ms...> shown_as(std::tuple<Ms...> members, std::string_view name, Shown shown) {
  int found = 0;
  std::apply([&](auto&... m) { ((m.name == name ? (m.shown = shown, ++found) : 0), ...); }, members);
  if (found != 1) throw "shown_as: no member of that name";
  return members;
}

// ---- the declared type of a member, from its C++ type ----

namespace detail {

template <class V>
struct Inner {
  static constexpr bool optional = false, list = false, text_map = false, pair = false;
};
template <class V>
struct Inner<std::optional<V>> {
  static constexpr bool optional = true, list = false, text_map = false, pair = false;
  using type = V;
};
template <class V, class A>
struct Inner<std::vector<V, A>> {
  static constexpr bool optional = false, list = true, text_map = false, pair = false;
  using type = V;
};
template <class V, class C, class A>
struct Inner<std::map<std::string, V, C, A>> {
  static constexpr bool optional = false, list = false, text_map = true, pair = false;
  using type = V;
};
template <class A, class B>
struct Inner<std::pair<A, B>> {
  static constexpr bool optional = false, list = false, text_map = false, pair = true;
};

template <class V>
inline constexpr bool kText = std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>;

// A type's text, built at compile time into a buffer of its own.
struct TypeText {
  char text[96]{};
  std::size_t size = 0;
  constexpr void add(std::string_view part) {
    for (char c : part) {
      if (size == sizeof text) throw "a declared type longer than TypeText holds";
      text[size++] = c;
    }
  }
  constexpr std::string_view view() const { return {text, size}; }
};

template <class V>
inline constexpr bool kUnsupported = false;

template <class V>
constexpr void write_type(TypeText& out, std::string_view words) {
  using I = Inner<V>;
  if constexpr (std::is_same_v<V, bool>) {
    out.add("boolean");
  } else if constexpr (std::is_enum_v<V>) {
    std::string_view set = words.empty() ? WordsOf<V>::set : words;
    out.add(set.empty() ? "string" : set);
  } else if constexpr (std::is_arithmetic_v<V>) {
    out.add("number");
  } else if constexpr (kText<V>) {
    out.add(words.empty() ? "string" : words);
  } else if constexpr (I::optional) {
    static_assert(!Inner<typename I::type>::optional, "an optional optional reads as one null");
    write_type<typename I::type>(out, words);
    out.add(" | null");
  } else if constexpr (I::list) {
    // The type language has no parentheses: a list of alternatives cannot be written.
    static_assert(!Inner<typename I::type>::optional, "a list of optional values has no declared type");
    write_type<typename I::type>(out, words);
    out.add("[]");
  } else if constexpr (I::text_map) {
    out.add("map<");
    write_type<typename I::type>(out, words);
    out.add(">");
  } else if constexpr (I::pair || kJsonValue<V>) {
    out.add("json");
  } else if constexpr (PageRecord<V>) {
    out.add(Record<V>::name);
  } else {
    static_assert(kUnsupported<V>, "a member of a type the page has no word for");
  }
}

template <class T, std::size_t I>
constexpr TypeText member_type() {
  const auto& m = std::get<I>(Record<T>::members);
  TypeText out;
  write_type<typename std::remove_cvref_t<decltype(m)>::value_type>(out, m.shown.words);
  return out;
}

template <class T, std::size_t I>
inline constexpr TypeText kMemberType = member_type<T, I>();

template <class T>
inline constexpr std::size_t kMemberCount = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::members)>>;

template <class T, std::size_t... I>
constexpr std::array<AnswerField, sizeof...(I)> fields_of(std::index_sequence<I...>) {
  return {AnswerField{std::get<I>(Record<T>::members).name, kMemberType<T, I>.view()}...};
}

template <class T>
inline constexpr auto kFields = fields_of<T>(std::make_index_sequence<kMemberCount<T>>{});

}  // namespace detail

// The record's declaration in the contract: its name and its members' keys and types.
template <PageRecord T>
constexpr AnswerRecord declare() {
  return {Record<T>::name, detail::kFields<T>};
}

}  // namespace lu::contract
