// review_groups: one page of a class's groups in review order, each with its members'
// facts, its risk and the person's decision. The page is gathered under the shared
// connection's lock; a source is looked at on disk once per call and never for longer
// than the listing's budget (analysis::SourceRoots), so an unplugged or slow disk does
// not stall the page.
#pragma once

#include <cstdint>
#include <vector>

#include "core/analysis/analysis_results.hpp"
#include "core/analysis/analysis_source_roots.hpp"
#include "core/review/review.hpp"
#include "core/review/review_risk.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

inline constexpr std::uint32_t kReviewPageMax = 500;

struct ReviewMemberExtra {
  std::string source_label;
  std::optional<std::string> camera;
  bool has_gps = false;
  std::optional<std::string> thumb_key;  // for the thumbnail's address (src/thumb_server)
};

struct ReviewGroup {
  analysis::AnalysisGroup group;
  std::vector<ReviewMemberExtra> extras;  // one per member, in member order
  double risk = 0;
  std::vector<std::string> risk_reasons;
  std::optional<review::Decision> decision;
};

// The records of one page (offset from 0, at most min(limit, 500) groups).
Result<std::vector<ReviewGroup>> gather_review_page(db::Connection& conn, std::int64_t job,
                                                    analysis::AnalysisClass cls, std::uint64_t offset,
                                                    std::uint64_t limit, analysis::SourceRoots& roots);

// A review decision write changed only decisions, which enter no score: the scores
// gathered before it stay valid. `changes_before` is the connection's total change count
// taken before the write.
void keep_scores_across_decision_write(db::Connection& conn, std::int64_t changes_before);

// The answer's JSON array.
Json review_page_json(const std::vector<ReviewGroup>& page);

}  // namespace lu::app::commands
