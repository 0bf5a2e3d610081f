// The merge plan of a keeper as the review shows it: which facts the keeper's library
// copy takes from the other files of its group, one choice per single-valued field (the
// date, the place, the caption, the title) and every album and keyword. Only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/review/review_db.hpp"
#include "core/store/db_file_location.hpp"

namespace lu::review {

// One planned fact and the file it comes from.
struct MergeChoice {
  nlohmann::ordered_json value;  // the stored value, its keys in stored order; null when its text is no JSON
  std::int64_t source_file_id = 0;
  std::string source_path;  // location_label of the file
  std::string source;       // the source word as stored (bytes)
};

struct MergePlan {
  std::int64_t keeper_file_id = 0;
  std::string keeper_path;  // location_label of the keeper
  std::optional<MergeChoice> date, gps, caption, title;
  std::vector<MergeChoice> albums, keywords;
};

// "<source root>/<rel_path>" with "!<member>" for a file inside a zip; lossy UTF-8.
std::string location_label(const db::FileLocation& at);

// The rows filed by their field ("date", "gps", "caption", "title", "album", "keyword"),
// in the order given: a later row of a single-valued field replaces an earlier one, rows
// of other fields are left out. The keeper's own id and path are left for the caller.
MergePlan file_merge_plan_rows(const std::vector<MergePlanRow>& rows);

// The job's merge plan of the keeper; none when no row is planned for it and it keeps no
// automatic group (a keeper of proven copies answers its plan even when it is empty).
// Database failures are errors; a keeper file that is not stored is the error
// "no file <id>".
Result<std::optional<MergePlan>> merge_plan(sqlite::Connection& conn, std::int64_t job_id, std::int64_t keeper_file_id);

}  // namespace lu::review
