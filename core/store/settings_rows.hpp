// Every stored setting at once, for the diagnostics report: application-wide keys
// (job 0) and those of each job. Assumes an open, migrated connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::settings {

struct SettingRow {
  std::int64_t job_id = 0;
  std::string key;
  std::string value;
};

// The rows ordered by job id, then key. A row with a NULL column is left out; a row that
// cannot be stepped to ends the list there (the report shows what could be read). Only
// a statement that cannot be prepared is an error.
Result<std::vector<SettingRow>> all_rows(sqlite::Connection& conn);

}  // namespace lu::settings
