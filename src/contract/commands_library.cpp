// Building the library: where it goes and whether it fits, the build job and its
// receipt, the check of the built library against its manifest, and the backup.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

using enum ArgType;

constexpr ArgDecl kPlanSpaceArgs[] = {optional_arg("library", text)};
constexpr ArgDecl kPathArgs[] = {arg("path", text)};

constexpr CommandDecl kCommands[] = {
    {"plan_space", Mode::sync, kPlanSpaceArgs, "PlanSpace"},
    {"set_library", Mode::sync, kPathArgs, "PlanSpace"},
    {"apply_summary", Mode::sync, {}, "ApplySummary"},
    {"start_apply", Mode::sync, {}, "null"},
    {"pause_apply", Mode::sync, {}, "boolean"},
    {"apply_status", Mode::sync, {}, "ApplyProgress | null"},
    {"apply_receipt", Mode::sync, {}, "Receipt | null"},
    {"open_library", Mode::sync, {}, "null"},
    {"run_verify", Mode::async, {}, "RunVerify"},
    {"manifest_path", Mode::sync, {}, "string | null"},
    {"open_manifest", Mode::sync, {}, "null"},
    {"backup_check_target", Mode::async, kPathArgs, "BackupTargetCheck"},
    {"start_backup", Mode::sync, kPathArgs, "null"},
    {"start_backup_verify", Mode::sync, kPathArgs, "null"},
    {"cancel_backup", Mode::sync, {}, "boolean"},
    {"backup_status", Mode::sync, {}, "BackupProgress | null"},
    {"backup_records", Mode::async, {}, "BackupRecord[]"},
};

}  // namespace

// The word sets of the build and the backup (ApplyState, BackupKind, BackupState,
// BackupPhase, BackupResult) are the engine's word tables: library_words().
Area library_area() { return {kCommands, library_records(), library_words()}; }

}  // namespace lu::contract
