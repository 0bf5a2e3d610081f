// How much attention a review group deserves: a risk score with its reason codes, from
// facts gathered over the group's members, and the class's groups in review order
// (riskiest first, equal risks by ascending group id). Only reads; the score is kept
// nowhere and follows the current analysis results at every call.
#pragma once

#include <cstdint>
#include <optional>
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

// How many distinct values were seen, counted only up to two: the score asks no more,
// and a class of a hundred thousand groups then costs no allocation per group.
template <class T>
struct DistinctUpToTwo {
  std::optional<T> first;
  bool second = false;
  void add(const T& v) {
    if (!first) first = v;
    else if (!second && v != *first) second = true;
  }
  int count() const { return second ? 2 : first ? 1 : 0; }
};

// What the score needs of one group, gathered member by member.
struct GroupFacts {
  std::uint32_t members = 0;
  bool truncated = false;
  std::uint32_t payload_count = 0;
  DistinctUpToTwo<std::string> payloads;
  double max_tile = 0;
  double max_mean = 0;
  DistinctUpToTwo<std::string> cameras;
  DistinctUpToTwo<std::string> days;
  std::uint32_t undated = 0;
  DistinctUpToTwo<std::pair<std::int64_t, std::int64_t>> sizes;
};

// One member row's facts, as load_groups reads them (views into the current row).
struct MemberFacts {
  std::optional<std::int64_t> decode_ok, ends_with_eoi;
  std::optional<std::string_view> embedded_payload;
  std::optional<double> tile_max, mean_diff;
  std::optional<std::string_view> make, model, best_date;
  std::optional<std::int64_t> width, height;
};

void add_member(GroupFacts& facts, const MemberFacts& member);
// The same with the member's camera text already made (load_groups makes it once per
// distinct make and model).
void add_member(GroupFacts& facts, const MemberFacts& member, const std::optional<std::string>& camera);

// The score and its reasons, in the fixed order truncated, payload, large_diff,
// mixed_cameras, different_dates, different_sizes.
std::pair<double, std::vector<std::string>> risk(const GroupFacts& facts);

// The camera text of a make and a model: trimmed; the model alone when it begins with
// the make (Unicode lower case); none when both are absent or blank.
std::optional<std::string> camera_name(std::optional<std::string_view> make, std::optional<std::string_view> model);

// Every group of the class with member rows, scored, in review order.
Result<std::vector<GroupRisk>> load_groups(sqlite::Connection& conn, std::int64_t job_id, analysis::AnalysisClass cls);

}  // namespace lu::review
