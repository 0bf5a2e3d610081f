/*
 * Converts single JSON values strictly and words the errors the page sees. ArgReader's templates
 * call lookup to find a key, then the json_to overload for the wanted type, and wrap puts the key
 * and command in front of the cause. The integer overloads share one range-checked path through a
 * 128-bit value, so no number is cut to fit.
 */
#include "src/commands/args.hpp"

#include <limits>

#include <fmt/format.h>

namespace lu::app {

std::string json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    // Kept apart from the signed case so that values above the signed 64-bit maximum are printed
    // as they were sent.
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {

std::unexpected<std::string> mismatch(const Json& v, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", json_kind(v), expected));
}

// Any JSON integer as a signed 128-bit value, or none for other types.
std::optional<__int128> as_integer(const Json& v) {
  // The unsigned test must come first: is_number_integer is also true for unsigned values, and
  // reading 18446744073709551615 as signed would give -1.
  if (v.is_number_unsigned()) return static_cast<__int128>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<__int128>(v.get<std::int64_t>());
  return std::nullopt;
}

template <class T>
std::expected<T, std::string> integer(const Json& v, std::string_view name) {
  auto i = as_integer(v);
  if (!i) return mismatch(v, name);
  // Both 64-bit ranges fit in the signed 128-bit value, so the comparison has no sign trouble. For
  // u32, 4294967296 is above the maximum 4294967295 and gives "invalid value: integer
  // `4294967296`, expected u32"; 1.0 has already failed above as a wrong type, since a float is
  // refused even when whole.
  if (*i < static_cast<__int128>(std::numeric_limits<T>::min()) ||
      *i > static_cast<__int128>(std::numeric_limits<T>::max())) {
    return std::unexpected(fmt::format("invalid value: {}, expected {}", json_kind(v), name));
  }
  return static_cast<T>(*i);
}

}  // namespace

// The unnamed pointer only picks the overload by its type; it is never read, and callers pass
// null.
std::expected<std::string, std::string> json_to(const Json& v, std::string*) {
  if (!v.is_string()) return mismatch(v, "a string");
  return v.get<std::string>();
}

std::expected<bool, std::string> json_to(const Json& v, bool*) {
  if (!v.is_boolean()) return mismatch(v, "a boolean");
  return v.get<bool>();
}

std::expected<std::int64_t, std::string> json_to(const Json& v, std::int64_t*) { return integer<std::int64_t>(v, "i64"); }
std::expected<std::uint64_t, std::string> json_to(const Json& v, std::uint64_t*) { return integer<std::uint64_t>(v, "u64"); }
std::expected<std::int32_t, std::string> json_to(const Json& v, std::int32_t*) { return integer<std::int32_t>(v, "i32"); }
std::expected<std::uint32_t, std::string> json_to(const Json& v, std::uint32_t*) { return integer<std::uint32_t>(v, "u32"); }

std::expected<std::vector<std::int64_t>, std::string> json_to(const Json& v, std::vector<std::int64_t>*) {
  if (!v.is_array()) return mismatch(v, "a sequence");
  std::vector<std::int64_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto i = integer<std::int64_t>(item, "i64");
    // One bad item refuses the whole list, and the text tells its type but not its position: [1,
    // "a"] gives "invalid type: string, expected i64". An empty array is a valid empty list.
    if (!i) return std::unexpected(i.error());
    out.push_back(*i);
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> json_to(const Json& v, std::vector<std::string>*) {
  if (!v.is_array()) return mismatch(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return mismatch(item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<Json, std::string> json_to(const Json& v, Json*) { return v; }

std::expected<void, std::string> check_path_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("A path cannot contain a NUL character."));
  return {};
}

std::string ArgReader::wrap(std::string_view key, std::string_view cause) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

// The returned pointer leads into the payload, so it is valid only while the payload lives. A
// bytes payload is an error even for an optional key. A key holding null is found here; what null
// means is left to the caller.
std::expected<const Json*, std::string> ArgReader::lookup(std::string_view key, bool optional) const {
  if (std::holds_alternative<std::string>(*payload_)) {
    return std::unexpected(wrap(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                                 command_, key)));
  }
  const Json& obj = std::get<Json>(*payload_);
  // JSON that is not an object is treated as having no keys: an optional argument is then absent,
  // a required one missing.
  if (obj.is_object()) {
    auto it = obj.find(std::string(key));
    if (it != obj.end()) return &*it;
  }
  if (optional) return nullptr;
  return std::unexpected(wrap(key, fmt::format("command {} missing required key {}", command_, key)));
}

}  // namespace lu::app
