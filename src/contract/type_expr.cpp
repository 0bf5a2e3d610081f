/*
 * Turns a text of the type language into a TypeExpr tree, and such a tree into a list of names or
 * TypeScript text. Parsing is mutual recursion: parse_type splits at the outer bars and
 * parse_alternative reads each piece, going back to parse_type for a map's value. One bad piece
 * makes the whole parse fail. Names in the tree and in the list point into the parsed text, which
 * must outlive both.
 */
#include "src/contract/type_expr.hpp"

namespace lu::contract {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool is_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return !(s.front() >= '0' && s.front() <= '9');
}

// The alternatives of `text`, split at each "|" outside "map<...>".
std::optional<std::vector<std::string_view>> split_alternatives(std::string_view text) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') ++depth;
    // A close without an open fails at once: "a>|b<" ends at depth 0 but is refused here.
    if (text[i] == '>' && --depth < 0) return std::nullopt;
    if (text[i] == '|' && depth == 0) {
      out.push_back(trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  if (depth != 0) return std::nullopt;
  // The last piece, or the only one, so the result is never empty. Empty text or a trailing bar
  // gives an empty piece, which is_name later refuses.
  out.push_back(trim(text.substr(start)));
  return out;
}

std::optional<TypeExpr> parse_alternative(std::string_view text) {
  // The suffix is peeled before "map<" is tried, so "map<string>[]" is a list of maps and
  // "string[][]" a list of lists.
  if (text.ends_with("[]")) {
    auto element = parse_alternative(trim(text.substr(0, text.size() - 2)));
    if (!element) return std::nullopt;
    return TypeExpr{TypeExpr::Kind::list, {}, {std::move(*element)}};
  }
  if (text.starts_with("map<") && text.ends_with(">")) {
    // For "map<number>", 11 characters, this takes 6 from position 4: "number". "map<a>x<b>" also
    // gets here, but its inside "a>x<b" fails in the split.
    auto value = parse_type(text.substr(4, text.size() - 5));
    if (!value) return std::nullopt;
    return TypeExpr{TypeExpr::Kind::map, {}, {std::move(*value)}};
  }
  using K = TypeExpr::Kind;
  constexpr std::pair<std::string_view, K> kPrimitives[] = {
      {"null", K::null}, {"boolean", K::boolean}, {"number", K::number}, {"string", K::string}, {"json", K::json}};
  for (const auto& [word, kind] : kPrimitives) {
    if (text == word) return TypeExpr{kind, {}, {}};
  }
  if (!is_name(text)) return std::nullopt;
  return TypeExpr{K::named, text, {}};
}

void collect_names(const TypeExpr& type, std::vector<std::string_view>& out) {
  if (type.kind == TypeExpr::Kind::named) out.push_back(type.name);
  for (const TypeExpr& part : type.parts) collect_names(part, out);
}

}  // namespace

std::optional<TypeExpr> parse_type(std::string_view text) {
  auto alternatives = split_alternatives(trim(text));
  if (!alternatives) return std::nullopt;
  // A single alternative is returned unwrapped, so a parsed either has at least two parts.
  if (alternatives->size() == 1) return parse_alternative((*alternatives)[0]);
  TypeExpr out{TypeExpr::Kind::either, {}, {}};
  for (std::string_view alternative : *alternatives) {
    auto parsed = parse_alternative(alternative);
    if (!parsed) return std::nullopt;
    out.parts.push_back(std::move(*parsed));
  }
  return out;
}

std::vector<std::string_view> named_types(const TypeExpr& type) {
  std::vector<std::string_view> out;
  collect_names(type, out);
  return out;
}

std::string typescript_type(const TypeExpr& type) {
  using K = TypeExpr::Kind;
  switch (type.kind) {
    case K::null: return "null";
    case K::boolean: return "boolean";
    case K::number: return "number";
    case K::string: return "string";
    case K::json: return "unknown";
    case K::named: return std::string(type.name);
    // Map and list read parts[0] unchecked; the parser gives both exactly one part.
    case K::map: return "Record<string, " + typescript_type(type.parts[0]) + ">";
    case K::list: return typescript_type(type.parts[0]) + "[]";  // never of alternatives
    case K::either: {
      std::string out;
      for (const TypeExpr& part : type.parts) out += (out.empty() ? "" : " | ") + typescript_type(part);
      return out;
    }
  }
  return "unknown";
}

}  // namespace lu::contract
