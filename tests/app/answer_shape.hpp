// Checks a command's answer or an event's payload against its declared type
// (src/contract/type_expr.hpp): records must carry exactly their declared fields, in
// order, each of its declared type; a word-set field one of its words. Used by call()
// for every answered command and by FakeHost for every event, so a field renamed on one
// side fails the tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/host.hpp"
#include "src/contract/contract.hpp"
#include "src/contract/type_expr.hpp"

namespace lu::test {

inline std::optional<std::string> value_mismatch(const contract::TypeExpr& type, const shell::Json& value);

// None when `value` fits `type`; else what does not fit.
inline std::optional<std::string> answer_mismatch(std::string_view type, const shell::Json& value) {
  auto parsed = contract::parse_type(type);
  if (!parsed) return "malformed type " + std::string(type);
  return value_mismatch(*parsed, value);
}

inline std::optional<std::string> record_mismatch(const contract::AnswerRecord& record, const shell::Json& value) {
  auto expected = [&] { return "expected " + std::string(record.name) + ", got " + value.dump(); };
  if (!value.is_object() || value.size() != record.fields.size()) return expected();
  auto it = value.begin();
  for (const auto& field : record.fields) {
    if (it.key() != field.name) {
      return std::string(record.name) + " has `" + it.key() + "` where `" + std::string(field.name) + "` was declared";
    }
    if (auto m = answer_mismatch(field.type, it.value())) {
      return std::string(record.name) + "." + std::string(field.name) + ": " + *m;
    }
    ++it;
  }
  return std::nullopt;
}

inline std::optional<std::string> value_mismatch(const contract::TypeExpr& type, const shell::Json& value) {
  using K = contract::TypeExpr::Kind;
  auto expect = [&](bool fits) -> std::optional<std::string> {
    if (fits) return std::nullopt;
    return "expected " + contract::typescript_type(type) + ", got " + value.dump();
  };
  switch (type.kind) {
    case K::null: return expect(value.is_null());
    case K::boolean: return expect(value.is_boolean());
    case K::number: return expect(value.is_number());
    case K::string: return expect(value.is_string());
    case K::json: return std::nullopt;
    case K::either: {
      std::optional<std::string> why;  // the first alternative other than null tells the most
      for (const auto& part : type.parts) {
        auto m = value_mismatch(part, value);
        if (!m) return std::nullopt;
        if (!why && part.kind != K::null) why = m;
      }
      return why ? why : expect(false);
    }
    case K::list:
      if (!value.is_array()) return expect(false);
      for (const auto& item : value) {
        if (auto m = value_mismatch(type.parts[0], item)) return m;
      }
      return std::nullopt;
    case K::map:
      if (!value.is_object()) return expect(false);
      for (const auto& item : value) {
        if (auto m = value_mismatch(type.parts[0], item)) return m;
      }
      return std::nullopt;
    case K::named: break;
  }
  if (const contract::EnumDecl* words = contract::find_enum(type.name)) {
    if (value.is_string()) {
      for (std::string_view w : words->words) {
        if (value.get<std::string>() == w) return std::nullopt;
      }
    }
    return "expected a word of " + std::string(type.name) + ", got " + value.dump();
  }
  const contract::AnswerRecord* record = contract::find_record(type.name);
  if (!record) return "unknown type " + std::string(type.name);
  return record_mismatch(*record, value);
}

}  // namespace lu::test
