// One page of a class's review groups in review order (riskiest first), each with its
// members' facts, the extras the review shows of every member, its risk and the person's
// decision. Only reads, on the caller's connection. The class's scores come from the
// process-wide score cache (review_scores); decisions and member facts are read fresh at
// every call, so a decision shows on the next page at once. A source is looked at on disk
// once per call and never for longer than the listing's budget (analysis::SourceRoots), so
// an unplugged or slow disk does not stall the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/analysis_class.hpp"
#include "core/analysis/analysis_results.hpp"
#include "core/analysis/analysis_source_roots.hpp"
#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/review/review.hpp"

namespace lu::review {

// The most groups one page holds, whatever limit is asked.
inline constexpr std::uint32_t kReviewPageMax = 500;

// What the review shows of a member besides its analysis facts.
struct ReviewMemberExtra {
  std::string source_label;           // the source's label (sources::source_labels); empty when unknown
  std::optional<std::string> camera;  // camera_name of the file's make and model
  bool has_gps = false;
  std::optional<std::string> thumb_key;  // for the thumbnail's address; none before the file is hashed
};

struct ReviewGroup {
  analysis::AnalysisGroup group;
  std::vector<ReviewMemberExtra> extras;  // one per member, in member order
  double risk = 0;
  std::vector<std::string> risk_reasons;
  std::optional<Decision> decision;
};

// The groups at positions [offset, offset + min(limit, kReviewPageMax)) of the class's
// review order; empty past the end or for a limit of 0. A group whose row went away
// since the class was scored is left out. Database failures are answered, a member file
// that is gone as "Query returned no rows".
Result<std::vector<ReviewGroup>> gather_review_page(sqlite::Connection& conn, std::int64_t job_id,
                                                    analysis::AnalysisClass cls, std::uint64_t offset,
                                                    std::uint64_t limit, analysis::SourceRoots& roots);

}  // namespace lu::review
