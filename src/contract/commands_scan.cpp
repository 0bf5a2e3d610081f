// Sources and the scan: adding and listing sources, the scan job and its summary.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

using enum ArgType;

constexpr std::string_view kSourceKindWords[] = {"folder",         "disk",   "takeout_zip",
                                                 "takeout_folder", "amazon", "icloud"};

constexpr EnumDecl kSourceKind{"SourceKind", kSourceKindWords};

constexpr const EnumDecl* kEnums[] = {&kSourceKind};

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

constexpr ArgDecl kAddSource[] = {arg("path", text), optional_arg("kind", text)};

constexpr CommandDecl kCommands[] = {
    {"add_source", Mode::sync, kAddSource, "SourceEntry[]"},
    {"list_sources", Mode::sync, {}, "SourceEntry[]"},
    {"scan_running", Mode::sync, {}, "boolean"},
    {"start_scan", Mode::sync, {}, "null"},
    {"cancel_scan", Mode::sync, {}, "boolean"},
    {"scan_summary", Mode::sync, {}, "ScanSummary | null"},
};

}  // namespace

Area scan_area() { return {kCommands, kRecords, kEnums}; }

}  // namespace lu::contract
