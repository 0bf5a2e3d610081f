// The records of sources and the scan, in the order the page's copy lists them. A source
// entry is written by hand (src/commands/sources.cpp), so it is declared here by hand.
#include "src/contract/areas.hpp"
#include "src/records/scan.hpp"

namespace lu::contract {

namespace {

constexpr AnswerField kSourceEntry[] = {
    {"id", "number"},           {"path", "string"},     {"kind", "SourceKind"}, {"read_only", "boolean"},
    {"placeholders", "number"}, {"packages", "number"}, {"files", "number"},
};

constexpr AnswerRecord kRecords[] = {
    {"SourceEntry", kSourceEntry},
    declare<scan::ScanTotals>(),
    declare<library::LedgerReport>(),
    declare<scan::ScanSummary>(),
    declare<scan::ProgressSnapshot>(),
};

}  // namespace

std::span<const AnswerRecord> scan_records() { return kRecords; }

}  // namespace lu::contract
