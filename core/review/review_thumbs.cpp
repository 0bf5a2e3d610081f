/*
 * Builds one ordered list of file ids by walking the classes in kRenderOrder, loading the groups
 * of each and reading their members through a single reused statement. The set of ids already seen
 * spans all the classes, so a file takes its place from the earliest class that holds it.
 */
#include "core/review/review_thumbs.hpp"

#include <unordered_set>

#include "core/analysis/analysis_class.hpp"
#include "core/review/review_risk.hpp"

namespace lu::review {

namespace {

// Proven copies (duplicate, same_photo) are never reviewed, so they get nothing ahead.
constexpr analysis::AnalysisClass kRenderOrder[] = {
    analysis::AnalysisClass::resaved, analysis::AnalysisClass::smaller_copy, analysis::AnalysisClass::burst,
    analysis::AnalysisClass::lookalike, analysis::AnalysisClass::screenshot};

// The rowid settles the order among members with equal is_keeper, which would otherwise be left
// open.
constexpr const char* kGroupMembers =
    "SELECT file_id FROM analysis_members WHERE group_id=?1 ORDER BY is_keeper DESC, rowid";

}  // namespace

Result<std::vector<std::int64_t>> thumbs_file_ids(sqlite::Connection& conn, std::int64_t job) {
  auto members = conn.prepare(kGroupMembers);
  if (!members) return fail(members.error());
  std::vector<std::int64_t> ids;
  std::unordered_set<std::int64_t> seen;
  for (auto cls : kRenderOrder) {
    auto groups = load_groups(conn, job, cls);
    if (!groups) return fail(groups.error());
    for (const GroupRisk& g : *groups) {
      members->reset();
      members->bind(1, g.group_id);
      auto read = members->each_row([&](sqlite::Statement& row) {
        std::int64_t id = row.int64(0).value_or(0);
        // The insert reports true only for a new id: groups 4, 7 and then 7, 9 give 4, 7, 9.
        if (seen.insert(id).second) ids.push_back(id);
      });
      if (!read) return fail(read.error());
    }
  }
  return ids;
}

}  // namespace lu::review
