/*
 * Turns a request's payload into typed values by walking the command's declarations. check_args
 * fetches each raw value through ArgReader, convert picks the converter for the declared type, and
 * the result goes into CheckedArgs under the declared key. Records take the same path recursively,
 * one CheckedArgs inside another. Keys that are not declared are never looked at, so extra ones in
 * the payload are ignored.
 */
#include "src/commands/arg_decl.hpp"

#include <fmt/format.h>

namespace lu::app {

const ArgValue& CheckedArgs::find(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  ::lu::diag::panic("argument " + std::string(key) + " was not declared");
}

namespace {

// Each converter stores the value in `out` and answers none, or answers the cause.
using Cause = std::optional<std::string>;

// The null pointer only selects the json_to overload. `out` then holds exactly T, which
// CheckedArgs::get relies on: a value declared u32 cannot be read as a std::uint64_t, that panics.
// On a mismatch `out` stays as it was.
template <class T>
Cause as(const Json& v, ArgValue& out) {
  auto converted = json_to(v, static_cast<T*>(nullptr));
  if (!converted) return converted.error();
  out = std::move(*converted);
  return std::nullopt;
}

// Declared ahead because convert_record and convert call each other: a record's field may itself
// be a record.
Cause convert(const Json& v, const ArgDecl& decl, ArgValue& out);

// The fields of a record, in declared order; the first failure's cause.
Cause convert_record(const Json& v, const RecordDecl& record, ArgValue& out) {
  if (!v.is_object()) return fmt::format("invalid type: {}, expected struct {}", json_kind(v), record.name);
  auto fields = std::make_shared<CheckedArgs>();
  for (const ArgDecl& field : record.fields) {
    ArgValue value;
    auto it = v.find(std::string(field.key));
    // Null counts as absent for an optional field only. A required field holding null goes on to
    // convert and fails there as "invalid type: null, expected a string", not as a missing field.
    if (it == v.end() || (field.optional && it->is_null())) {
      if (!field.optional) return fmt::format("missing field `{}`", field.key);
    } else if (auto cause = convert(*it, field, value)) {
      return cause;
    }
    // An absent optional field is added too, as monostate, so get_optional finds it instead of
    // panicking. The key is stored as a view, so the declarations must outlive the values.
    fields->add(field.key, std::move(value));
  }
  out = std::shared_ptr<const CheckedArgs>(std::move(fields));
  return std::nullopt;
}

// The JSON reader's text for a word outside the set: "unknown variant `x`, expected `a`",
// "... expected `a` or `b`" or "... expected one of `a`, `b`, `c`".
Cause check_word(const ArgValue& value, const contract::EnumDecl& set) {
  // Needs a value that already holds a string, which convert ensures by calling this after the
  // text conversion has succeeded.
  const std::string& word = std::get<std::string>(value);
  for (std::string_view w : set.words) {
    if (w == word) return std::nullopt;
  }
  std::string expected;
  for (std::size_t i = 0; i < set.words.size(); ++i) {
    if (i > 0) expected += set.words.size() == 2 ? " or " : ", ";
    expected += fmt::format("`{}`", set.words[i]);
  }
  if (set.words.size() > 2) expected = "one of " + expected;
  return fmt::format("unknown variant `{}`, expected {}", word, expected);
}

Cause convert(const Json& v, const ArgDecl& decl, ArgValue& out) {
  switch (decl.type) {
    case ArgType::text:
      if (auto cause = as<std::string>(v, out)) return cause;
      return decl.words ? check_word(out, *decl.words) : std::nullopt;
    case ArgType::boolean: return as<bool>(v, out);
    case ArgType::i64: return as<std::int64_t>(v, out);
    case ArgType::u64: return as<std::uint64_t>(v, out);
    case ArgType::i32: return as<std::int32_t>(v, out);
    case ArgType::u32: return as<std::uint32_t>(v, out);
    case ArgType::i64_list: return as<std::vector<std::int64_t>>(v, out);
    case ArgType::text_list: return as<std::vector<std::string>>(v, out);
    case ArgType::record: return convert_record(v, *decl.record, out);
  }
  ::lu::diag::panic("an argument of an unknown type");
}

}  // namespace

std::expected<CheckedArgs, std::string> check_args(std::string_view command, std::span<const ArgDecl> decls,
                                                   const shell::Args& payload) {
  ArgReader reader{std::string(command), payload};
  CheckedArgs out;
  for (const ArgDecl& decl : decls) {
    // The lookup alone (a Json reads anything): the missing-key and bytes-payload texts.
    std::optional<Json> raw;
    if (decl.optional) {
      auto v = reader.optional<Json>(decl.key);
      if (!v) return std::unexpected(v.error());
      raw = std::move(*v);
    } else {
      auto v = reader.required<Json>(decl.key);
      if (!v) return std::unexpected(v.error());
      raw = std::move(*v);
    }
    ArgValue value;
    if (raw) {
      // For a record the wrapped key is the record's own, and the cause names the field at most. A
      // string sent as `offset` to analysis_groups gives "invalid args `offset` for command
      // `analysis_groups`: invalid type: string, expected u64".
      if (auto cause = convert(*raw, decl, value)) return std::unexpected(reader.wrap(decl.key, *cause));
    }
    out.add(decl.key, std::move(value));
  }
  return out;
}

}  // namespace lu::app
