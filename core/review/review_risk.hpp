// How much attention a review group deserves: a risk score with its reason codes, from
// facts gathered over the group's members, and the class's groups in review order
// (riskiest first, equal risks by ascending group id). Only reads; the score is kept
// nowhere and follows the current analysis results at every call.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analysis/analysis_class.hpp"
#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::review {

struct GroupRisk {
  std::int64_t group_id = 0;
  double risk = 0;
  std::vector<std::string> risk_reasons;
};

// What the score needs of one group, gathered member by member.
struct GroupFacts {
  std::uint32_t members = 0;
  bool truncated = false;
  std::uint32_t payload_count = 0;
  std::set<std::string> payloads;
  double max_tile = 0;
  double max_mean = 0;
  std::set<std::string> cameras;
  std::set<std::string> days;
  std::uint32_t undated = 0;
  std::set<std::pair<std::int64_t, std::int64_t>> sizes;
};

// One member row's facts, as load_groups reads them.
struct MemberFacts {
  std::optional<std::int64_t> decode_ok, ends_with_eoi;
  std::optional<std::string> embedded_payload;
  std::optional<double> tile_max, mean_diff;
  std::optional<std::string> make, model, best_date;
  std::optional<std::int64_t> width, height;
};

void add_member(GroupFacts& facts, const MemberFacts& member);

// The score and its reasons, in the fixed order truncated, payload, large_diff,
// mixed_cameras, different_dates, different_sizes.
std::pair<double, std::vector<std::string>> risk(const GroupFacts& facts);

// The camera text of a make and a model: trimmed; the model alone when it begins with
// the make (Unicode lower case); none when both are absent or blank.
std::optional<std::string> camera_name(const std::optional<std::string>& make, const std::optional<std::string>& model);

// Every group of the class with member rows, scored, in review order.
Result<std::vector<GroupRisk>> load_groups(sqlite::Connection& conn, std::int64_t job_id, analysis::AnalysisClass cls);

}  // namespace lu::review
