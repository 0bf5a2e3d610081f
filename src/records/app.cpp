// The records of the application around the steps, in the order the page's copy lists them.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

// `earlier_work`: this start found a database with no sources while the data folder held
// earlier work (kept source bytes, thumbnails), so the records start new; the Import step
// says so.
constexpr AnswerField kAppPrefs[] = {
    {"onboarded", "boolean"},
    {"earlier_work", "boolean"},
};

// The payload of "update-progress".
constexpr AnswerField kUpdateProgress[] = {
    {"event", "UpdateStep"},
    {"content_length", "number | null"},
    {"chunk_length", "number"},
};

constexpr AnswerRecord kRecords[] = {
    {"AppPrefs", kAppPrefs},
    {"UpdateProgress", kUpdateProgress},
};

}  // namespace

std::span<const AnswerRecord> app_records() { return kRecords; }

}  // namespace lu::contract
