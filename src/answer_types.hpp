// The records the page reads in command answers, declared once with their JSON field
// names in answer order and each field's type (written as in CommandEntry::answer, plus
// "number", "map" for an object keyed by text and "json" for any JSON value).
// ui/src/types.ts mirrors every record here field by field; a test holds the two
// together, and the application tests check every answer against its declaration.
#pragma once

#include <span>
#include <string_view>

namespace lu::app {

struct AnswerField {
  std::string_view name;
  std::string_view type;
};

struct AnswerRecord {
  std::string_view name;
  std::span<const AnswerField> fields;
};

std::span<const AnswerRecord> answer_records();

// The record of this name, or null.
const AnswerRecord* find_answer_record(std::string_view name);

}  // namespace lu::app
