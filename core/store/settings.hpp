// Settings of a job, and of the application as a whole under job id 0: one text value
// per (job, key) in the job database's `settings` table. Assumes an open, migrated
// connection; never interprets a value (callers parse what they read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::settings {

// Job id under which application-wide keys (such as "onboarded") are kept.
inline constexpr std::int64_t kAppWide = 0;

// The value of `key` for the job; none when it was never set (never an empty text in
// its place). Database failures are errors of kind other.
Result<std::optional<std::string>> get(sqlite::Connection& conn, std::int64_t job_id, std::string_view key);

// Sets or replaces the value: one statement, so inside a caller's transaction it joins it.
Status set(sqlite::Connection& conn, std::int64_t job_id, std::string_view key, std::string_view value);

}  // namespace lu::settings
