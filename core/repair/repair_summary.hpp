// The dates summary the page shows: what the date repair found and did for a job,
// counted from the stored effective dates (kept current by the writers, not by this
// read), with every clock offset and every date suggestion of the job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::repair {

struct ClockOffset {
  std::string body_key;
  std::optional<std::string> make, model, serial;
  std::int64_t offset_seconds = 0;
  std::int64_t support = 0;
  std::int64_t files = 0;
  std::string status;
};

struct DateSuggestion {
  std::string id;    // "g:" or "f:" and the row id
  std::string kind;  // the file suggestion's source, or "folder"
  std::optional<std::int64_t> file_id;
  std::optional<std::string> folder;
  std::int64_t year = 0;
  std::optional<std::int64_t> month;
  std::string status;
  std::int64_t files = 0;
};

struct DatesSummary {
  std::int64_t takeout_dates_repaired = 0;
  std::int64_t timezones_fixed = 0;
  std::int64_t timezones_from_gps = 0;
  std::vector<ClockOffset> clock_offsets;
  std::int64_t undated = 0;
  std::vector<DateSuggestion> suggestions;
  std::int64_t scans_dated = 0;
  std::int64_t enriched = 0;
};

// Counts the stored effective dates; reads only.
Result<DatesSummary> dates_summary(sqlite::Connection& conn, std::int64_t job_id);

// The file suggestions (by created_at, id), then the folder suggestions (the same order).
Result<std::vector<DateSuggestion>> list_suggestions(sqlite::Connection& conn, std::int64_t job_id);

// Library copies of the job that received corrected metadata.
Result<std::int64_t> count_enriched(sqlite::Connection& conn, std::int64_t job_id);

}  // namespace lu::repair
