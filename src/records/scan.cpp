// The records of sources and the scan, in the order the page's copy lists them.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

constexpr AnswerField kSourceEntry[] = {
    {"id", "number"},           {"path", "string"},     {"kind", "SourceKind"}, {"read_only", "boolean"},
    {"placeholders", "number"}, {"packages", "number"}, {"files", "number"},
};

constexpr AnswerField kScanTotals[] = {
    {"files", "number"},          {"by_kind", "map<number>"},  {"by_source", "map<number>"},
    {"placeholders", "number"},   {"packages", "number"},      {"skipped", "number"},
    {"unreadable", "number"},     {"undated", "number"},       {"bytes_total", "number"},
    {"bytes_hashed", "number"},   {"light_files", "number"},   {"bytes_light", "number"},
    {"takeout_linked", "number"}, {"complete", "boolean"},
};

constexpr AnswerField kLedgerReport[] = {
    {"files", "number"},          {"with_outcome", "number"},       {"missing", "number"},
    {"duplicated", "number"},     {"orphaned", "number"},           {"dangling_targets", "number"},
    {"by_outcome", "map<number>"}, {"metadata_enriched", "number"}, {"enriched_inconsistent", "number"},
    {"copies_without_hash", "number"},
};

// The answer of scan_summary and the payload of "scan-done".
constexpr AnswerField kScanSummary[] = {
    {"summary", "ScanTotals"},
    {"ledger", "LedgerReport"},
    {"ledger_complete", "boolean"},
};

// The payload of "scan-progress".
constexpr AnswerField kScanProgress[] = {
    {"files_seen", "number"},   {"files_read", "number"},         {"bytes_seen", "number"},
    {"bytes_read", "number"},   {"current_source", "string"},     {"elapsed_secs", "number"},
    {"read_rate", "number"},    {"files_total", "number | null"}, {"bytes_total", "number | null"},
    {"eta_secs", "number | null"},
};

constexpr AnswerRecord kRecords[] = {
    {"SourceEntry", kSourceEntry},   {"ScanTotals", kScanTotals},     {"LedgerReport", kLedgerReport},
    {"ScanSummary", kScanSummary},   {"ScanProgress", kScanProgress},
};

}  // namespace

std::span<const AnswerRecord> scan_records() { return kRecords; }

}  // namespace lu::contract
