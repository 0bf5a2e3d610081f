// Sources and the scan: adding and listing sources, the scan job and its summary.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

using enum ArgType;

constexpr std::string_view kSourceKindWords[] = {"folder",         "disk",   "takeout_zip",
                                                 "takeout_folder", "amazon", "icloud"};

constexpr EnumDecl kSourceKind{"SourceKind", kSourceKindWords};

constexpr const EnumDecl* kEnums[] = {&kSourceKind};

// word_arg makes only required arguments, so the optional kind is declared as plain text. It holds
// no pointer to kSourceKind, and the declaration alone does not limit it to those words.
constexpr ArgDecl kAddSource[] = {arg("path", text), optional_arg("kind", text)};

// start_scan answers null; the job's progress, summary and error have their own events,
// scan-progress, scan-done and scan-error.
constexpr CommandDecl kCommands[] = {
    {"add_source", Mode::sync, kAddSource, "SourceEntry[]"},
    {"list_sources", Mode::sync, {}, "SourceEntry[]"},
    {"scan_running", Mode::sync, {}, "boolean"},
    {"start_scan", Mode::sync, {}, "null"},
    {"cancel_scan", Mode::sync, {}, "boolean"},
    {"scan_summary", Mode::sync, {}, "ScanSummary | null"},
};

}  // namespace

Area scan_area() { return {kCommands, scan_records(), kEnums}; }

}  // namespace lu::contract
