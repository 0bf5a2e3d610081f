// The enrichment plan of one build run: every kept file's effective facts (date_effective)
// and the facts the scan found in the file, loaded once before the copies start and then
// only read, concurrently, by the copy workers and the sidecar step. Hash maps keyed by
// file id, so each copy finds its file in constant time; the plan's size follows the job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/repair/enrich_fields.hpp"

namespace lu::enrich {

struct EnrichPlan {
  std::unordered_map<std::int64_t, EffectiveDate> dates;
  // The file's extension (files.ext) and what the scan found in it.
  std::unordered_map<std::int64_t, std::pair<std::string, FileFacts>> facts;
};

// Reads the job's date_effective rows and the scanned facts of their files. Unreadable
// date texts count as no date; a position of (0, 0) or with a non-finite coordinate as
// no position. Errors: the database's, and then nothing is kept.
Result<EnrichPlan> load_plan(sqlite::Connection& conn, std::int64_t job_id);

// choose_fields of the file's effective facts and its scanned facts; none when the plan
// lacks either.
std::optional<EnrichWrite> fields_for_file(const EnrichPlan& plan, std::int64_t file_id);

}  // namespace lu::enrich
