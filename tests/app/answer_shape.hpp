// Checks a command's answer against its declared type (src/answer_types.hpp): records
// must carry exactly their declared fields, in order, each of its declared type. Used by
// call() for every answered command, so a field renamed on one side fails the tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/host.hpp"
#include "src/answer_types.hpp"

namespace lu::test {

// None when `value` fits `type`; else what does not fit.
inline std::optional<std::string> answer_mismatch(std::string_view type, const shell::Json& value) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  type = trim(type);
  if (auto bar = type.find('|'); bar != std::string_view::npos) {
    auto first = answer_mismatch(type.substr(0, bar), value);
    if (!first) return std::nullopt;
    return answer_mismatch(type.substr(bar + 1), value);
  }
  auto expect = [&](bool fits) -> std::optional<std::string> {
    if (fits) return std::nullopt;
    return "expected " + std::string(type) + ", got " + value.dump();
  };
  if (type.ends_with("[]")) {
    if (!value.is_array()) return expect(false);
    for (const auto& item : value) {
      if (auto m = answer_mismatch(type.substr(0, type.size() - 2), item)) return m;
    }
    return std::nullopt;
  }
  if (type == "null") return expect(value.is_null());
  if (type == "boolean") return expect(value.is_boolean());
  if (type == "number") return expect(value.is_number());
  if (type == "string") return expect(value.is_string());
  if (type == "map") return expect(value.is_object());
  if (type == "json") return std::nullopt;
  const app::AnswerRecord* record = app::find_answer_record(type);
  if (!record) return "unknown answer type " + std::string(type);
  if (!value.is_object()) return expect(false);
  if (value.size() != record->fields.size()) return expect(false);
  auto it = value.begin();
  for (const auto& field : record->fields) {
    if (it.key() != field.name) return std::string(type) + " has `" + it.key() + "` where `" + std::string(field.name) + "` was declared";
    if (auto m = answer_mismatch(field.type, it.value())) return std::string(type) + "." + std::string(field.name) + ": " + *m;
    ++it;
  }
  return std::nullopt;
}

}  // namespace lu::test
