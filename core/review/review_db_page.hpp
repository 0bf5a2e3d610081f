// The reads behind one page of review_groups: the page's group rows in page order, the
// facts of each member the page shows, and the database's data version that tells
// whether another connection changed anything since the class was scored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/analysis/analysis_results.hpp"
#include "core/base/error.hpp"
#include "core/review/review_risk.hpp"
#include "core/store/db.hpp"

namespace lu::review {

// The rows of the page's groups, in page order; a group whose row is gone is left out.
Result<std::vector<analysis::GroupRow>> page_group_rows(db::Connection& conn, std::int64_t job,
                                                        std::span<const GroupRisk> page);

// What the page shows of a member file besides its group row.
struct MemberShown {
  std::int64_t source_id = 0;
  std::optional<std::string> make, model;
  bool has_place = false;
  // The first 16 characters of the content key, which the thumbnail's address carries;
  // none before the file is hashed.
  std::optional<std::string> thumb_key;
};

// The facts of each file, in the order given, through one prepared statement. A file
// that is gone fails the read ("Query returned no rows").
Result<std::vector<MemberShown>> member_facts(db::Connection& conn, std::span<const std::int64_t> file_ids);

}  // namespace lu::review
