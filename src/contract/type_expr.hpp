// The type language of the declarations, as the page reads a value:
//   type := alternative (" | " alternative)*
//   alternative := atom ("[]")*
//   atom := "null" | "boolean" | "number" | "string" | "json" | "map<" type ">" | Name
// where Name is a declared record or word set, "json" any JSON value and "map<T>" an
// object keyed by text whose values are T. No parentheses: a list of alternatives is a
// record field of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lu::contract {

struct TypeExpr {
  enum class Kind { null, boolean, number, string, json, map, list, named, either };
  Kind kind = Kind::null;
  std::string_view name;        // for named
  std::vector<TypeExpr> parts;  // map and list: the element; either: the alternatives
};

// The parsed type; none when `text` is not in the language above. Names are views into
// `text`.
std::optional<TypeExpr> parse_type(std::string_view text);

// Every record or word-set name the type refers to, in order of appearance.
std::vector<std::string_view> named_types(const TypeExpr& type);

// The TypeScript spelling of the type.
std::string typescript_type(const TypeExpr& type);

}  // namespace lu::contract
