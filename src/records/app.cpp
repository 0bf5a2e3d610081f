// The records of the application around the steps, in the order the page's copy lists
// them.
#include "src/contract/areas.hpp"
#include "src/records/app.hpp"

namespace lu::contract {

namespace {

// The payload of "update-progress", sent by the shell.
constexpr AnswerField kUpdateProgress[] = {
    {"event", "UpdateStep"},
    {"content_length", "number | null"},
    {"chunk_length", "number"},
};

constexpr AnswerRecord kRecords[] = {
    declare<records::AppPrefs>(),
    {"UpdateProgress", kUpdateProgress},
};

}  // namespace

std::span<const AnswerRecord> app_records() { return kRecords; }

}  // namespace lu::contract
