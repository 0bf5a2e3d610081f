// The records of the organize plan, dates and AI event names, in the order the page's
// copy lists them.
#include "src/contract/areas.hpp"
#include "src/records/organize.hpp"

namespace lu::contract {

namespace {

constexpr AnswerRecord kRecords[] = {
    declare<organize::OrganizePlan>(),
    declare<organize::OrganizeEvent>(),
    declare<organize::FolderCount>(),
    declare<organize::AlbumCount>(),
    declare<repair::DatesSummary>(),
    declare<repair::ClockOffset>(),
    declare<repair::DateSuggestion>(),
    declare<records::AiNamesStatus>(),
    declare<ai_names::AiNameSuggestion>(),
    declare<ai_names::AiNamesProgress>(),
    declare<ai_names::AiNamesDone>(),
    declare<records::AiNamesError>(),
};

}  // namespace

std::span<const AnswerRecord> organize_records() { return kRecords; }

}  // namespace lu::contract
