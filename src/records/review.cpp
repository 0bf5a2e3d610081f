// The records of the analysis, review, thumbnails and games, in the order the page's copy
// lists them.
#include "src/contract/areas.hpp"
#include "src/records/review.hpp"

namespace lu::contract {

namespace {

constexpr AnswerRecord kRecords[] = {
    declare<records::AnalysisProgress>(), declare<analysis::SummaryClass>(), declare<analysis::AnalysisSummary>(),
    declare<analysis::ClassCount>(),      declare<records::AnalysisCounts>(), declare<analysis::GroupMember>(),
    declare<analysis::AnalysisGroup>(),   declare<records::ThumbProgress>(),  declare<records::ReviewMember>(),
    declare<review::Decision>(),          declare<review::ReviewGroup>(),     declare<records::ClassRule>(),
    declare<review::MergeChoice>(),       declare<review::MergePlan>(),       declare<games::TwinPair>(),
    declare<games::DatedPhoto>(),         declare<games::GamePhotos>(),
};

}  // namespace

std::span<const AnswerRecord> review_records() { return kRecords; }

}  // namespace lu::contract
