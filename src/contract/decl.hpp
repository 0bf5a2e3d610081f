// The kinds of declaration that make up the contract between the page and the native
// side: commands with their arguments and answer, the records answers and events carry,
// closed word sets and events. Plain constexpr data over the standard library only, so
// the TypeScript generator links the declarations without the rest of the program.
//
// Types of answers, record fields and event payloads are written as the page reads them
// (see type_expr.hpp): "null", "boolean", "number", "string", "json" (any JSON value),
// "map<T>" (an object keyed by text), a record or word-set name, "T[]" and "A | B".
#pragma once

#include <span>
#include <string_view>

namespace lu::contract {

// Synchronous commands run on the calling main thread, asynchronous ones as a task.
enum class Mode { sync, async };

enum class ArgType { text, boolean, i64, u64, i32, u32, i64_list, text_list, record };

// A closed set of words a text field or argument takes (a kind, a source, a state).
struct EnumDecl {
  std::string_view name;
  std::span<const std::string_view> words;
};

struct ArgDecl;

// A JSON object argument read as a record: its name for the type-mismatch text
// ("expected struct <name>") and its fields. Keys other than the fields are ignored.
struct RecordDecl {
  std::string_view name;
  std::span<const ArgDecl> fields;
};

// One argument: its camelCase JSON key, its type and whether it may be absent or null.
struct ArgDecl {
  std::string_view key;
  ArgType type;
  bool optional = false;
  const RecordDecl* record = nullptr;  // for ArgType::record
  const EnumDecl* words = nullptr;     // a text that must be one of these words
};

// Declaration helpers: an argument that must be there, one that may be absent or null,
// a record argument and a word of a closed set, both of which must be there.
constexpr ArgDecl arg(std::string_view key, ArgType type) { return {key, type, false, nullptr, nullptr}; }
constexpr ArgDecl optional_arg(std::string_view key, ArgType type) { return {key, type, true, nullptr, nullptr}; }
constexpr ArgDecl record_arg(std::string_view key, const RecordDecl& record) {
  return {key, ArgType::record, false, &record, nullptr};
}
constexpr ArgDecl word_arg(std::string_view key, const EnumDecl& words) {
  return {key, ArgType::text, false, nullptr, &words};
}

// One command: its lower snake case name, mode, arguments and the type of its answer.
struct CommandDecl {
  std::string_view name;
  Mode mode;
  std::span<const ArgDecl> args = {};
  std::string_view answer = "null";
};

// One field of an answer record: its snake_case JSON name and its type.
struct AnswerField {
  std::string_view name;
  std::string_view type;
};

// A record the page reads in answers and event payloads, its fields in answer order;
// declared from the table of its struct (record.hpp) wherever the application writes it.
struct AnswerRecord {
  std::string_view name;
  std::span<const AnswerField> fields;
};

// The declarations of one area of the program.
struct Area {
  std::span<const CommandDecl> commands;
  std::span<const AnswerRecord> records;
  std::span<const EnumDecl* const> enums;
};

}  // namespace lu::contract
