// Reading the tool's answer: its stream-json output lines, the last "result" event, the
// failure words that tell a missing login or a rate limit from other failures, and the
// check that keeps an answer short, plain and free of path syntax before it can become
// part of a folder name. Pure functions of their inputs.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ai_names/ai_names_cli.hpp"
#include "core/ai_names/ai_names_records.hpp"

namespace lu::ai_names {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxAnswerChars = 40;
inline constexpr std::size_t kMaxAnswerWords = 4;
inline constexpr std::size_t kMaxMessageChars = 300;

// The JSON values of the lines of `out` that parse, trimmed; others are passed over.
std::vector<Json> answer_lines(std::string_view out);

// not_signed_in (status 401/403 or a login word), rate_limited (429 or a limit word),
// or none. Login words win.
std::optional<ErrorCode> classify_failure(std::string_view text, std::optional<std::int64_t> status);

// The validated answer: canonical occasion name, or the words joined by single blanks.
std::expected<std::string, AiNamesError> check_answer(const Json& value);

// The validated answer of one call, or why there is none.
std::expected<std::string, AiNamesError> read_answer(const CliOutput& output);

// The first 300 characters of s, and "…" when there were more.
std::string cut_message(std::string_view s);

}  // namespace lu::ai_names
