/*
 * Copies SVG text from left to right, replacing some attribute names on the way. fold_opacity
 * tries each "<": read_tag splits a tag into views of the text, and folded_name picks the new name
 * or declines. Whatever either of them declines reaches the output byte for byte.
 */
#include "core/cards/sharecard_opacity.hpp"

#include <array>
#include <optional>

namespace lu::sharecard {
namespace {

// The views point into the text given to fold_opacity and are valid only as long as it is.
struct Attribute {
  std::string_view name, value;
  std::size_t name_at = 0;  // offset of the name in the text
};

// Attributes beyond this many leave the element alone; the template's shapes have fewer.
constexpr std::size_t kMaxAttributes = 16;

struct Tag {
  std::string_view name;
  std::array<Attribute, kMaxAttributes> attributes;
  std::size_t count = 0;
  std::size_t end = 0;  // offset just after "/>"
};

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
         c == '_';
}

// A self-closing tag starting at `at` (on its "<"), or none.
std::optional<Tag> read_tag(std::string_view s, std::size_t at) {
  Tag tag;
  std::size_t i = at + 1;
  std::size_t start = i;
  while (i < s.size() && name_char(s[i])) ++i;
  tag.name = s.substr(start, i - start);
  if (tag.name.empty()) return std::nullopt;
  for (;;) {
    bool spaced = false;
    while (i < s.size() && space(s[i])) ++i, spaced = true;
    // Tested before the white space rule, as "/>" may follow a value directly while an attribute
    // may not. An opening tag such as "<g>" fails that rule and gives none.
    if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '>') {
      tag.end = i + 2;
      return tag;
    }
    if (!spaced || tag.count == kMaxAttributes) return std::nullopt;
    start = i;
    while (i < s.size() && name_char(s[i])) ++i;
    std::string_view name = s.substr(start, i - start);
    if (name.empty() || i + 1 >= s.size() || s[i] != '=' || s[i + 1] != '"') return std::nullopt;
    std::size_t value_at = i + 2;
    std::size_t close = s.find('"', value_at);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view value = s.substr(value_at, close - value_at);
    if (value.find('<') != std::string_view::npos) return std::nullopt;
    tag.attributes[tag.count++] = {name, value, start};
    i = close + 1;
  }
}

const Attribute* find(const Tag& tag, std::string_view name) {
  for (std::size_t i = 0; i < tag.count; ++i)
    if (tag.attributes[i].name == name) return &tag.attributes[i];
  return nullptr;
}

// Which paint-opacity attribute `opacity` can become on this tag, or none.
std::optional<std::string_view> folded_name(const Tag& tag) {
  static constexpr std::string_view kShapes[] = {"circle", "ellipse", "rect", "path", "polygon", "polyline", "line"};
  bool shape = false;
  for (auto s : kShapes) shape = shape || tag.name == s;
  if (!shape) return std::nullopt;
  // A style or class can set the same properties from elsewhere, and markers are painted under the
  // element's opacity but not under its fill-opacity or stroke-opacity.
  for (auto blocker : {"fill-opacity", "stroke-opacity", "style", "class", "filter", "mask", "marker-start",
                       "marker-mid", "marker-end"})
    if (find(tag, blocker)) return std::nullopt;
  const Attribute* fill = find(tag, "fill");
  const Attribute* stroke = find(tag, "stroke");
  const Attribute* width = find(tag, "stroke-width");
  // A line has no inside to fill; any other shape fills black unless told otherwise.
  const bool fills = tag.name != "line" && !(fill && fill->value == "none");
  // A missing stroke paints nothing, while a missing fill paints. Only the exact text "0" counts
  // as no width: "0.0" is taken as a stroke, so a filled shape with it is left alone.
  const bool strokes = stroke && stroke->value != "none" && !(width && width->value == "0");
  if (fills && !strokes) return "fill-opacity";
  if (strokes && !fills) return "stroke-opacity";
  return std::nullopt;
}

}  // namespace

std::string fold_opacity(std::string_view svg) {
  std::string out;
  out.reserve(svg.size() + 256);
  // Offset of the first input byte not yet written to the output.
  std::size_t copied = 0;
  for (std::size_t at = svg.find('<'); at != std::string_view::npos; at = svg.find('<', at + 1)) {
    auto tag = read_tag(svg, at);
    if (!tag) continue;
    const Attribute* opacity = find(*tag, "opacity");
    if (!opacity) continue;
    auto name = folded_name(*tag);
    if (!name) continue;
    // For <circle opacity="0.3"/> the name starts at 8: the first 8 bytes are copied,
    // "fill-opacity" is added, and copied becomes 15, so the value follows unchanged with the next
    // piece.
    out.append(svg.substr(copied, opacity->name_at - copied));
    out.append(*name);
    copied = opacity->name_at + opacity->name.size();
    // The search resumes at at + 1, which is the byte just after this tag.
    at = tag->end - 1;
  }
  out.append(svg.substr(copied));
  return out;
}

}  // namespace lu::sharecard
