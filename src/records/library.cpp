// The records of the library's place, build, check and backup, in the order the page's copy lists them.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

constexpr AnswerField kPlanSpace[] = {
    {"library", "string | null"},
    {"library_ok", "boolean"},
    {"library_error", "string | null"},
    {"output_bytes", "number"},
    {"recovery_bytes", "number"},
    {"manifest_bytes", "number"},
    {"peak_bytes", "number"},
    {"free_bytes", "number | null"},
    {"enough", "boolean"},
    {"files_in", "number"},
    {"files_kept", "number"},
    {"files_set_aside", "number"},
    {"files_proven", "number"},
    {"proven_bytes", "number"},
    {"unresolved_groups", "number"},
    {"shared_disk", "SharedDisk | null"},
};

constexpr AnswerField kSharedDisk[] = {
    {"source", "string"},
    {"hard_disk", "boolean"},
    {"extra_secs", "number"},
};

constexpr AnswerField kApplySummary[] = {
    {"library", "string | null"},
    {"files_in", "number"},
    {"kept", "number"},
    {"kept_bytes", "number"},
    {"set_aside", "number"},
    {"set_aside_bytes", "number"},
    {"proven_copies", "number"},
    {"proven_bytes", "number"},
    {"merged_copies", "number"},
    {"merged_bytes", "number"},
    {"unresolved_groups", "number"},
};

// The answer of apply_status and the payload of "apply-progress". The phase is "" before
// the first one, then "copy", "recovery", "verify", "manifest" and "done".
constexpr AnswerField kApplyProgress[] = {
    {"state", "ApplyState"},
    {"phase", "string"},
    {"done_files", "number"},
    {"total_files", "number"},
    {"done_bytes", "number"},
    {"total_bytes", "number"},
    {"eta_secs", "number | null"},
    {"work_done", "number"},
    {"work_total", "number"},
    {"verified_files", "number"},
    {"elapsed_secs", "number"},
    {"error", "string | null"},
};

constexpr AnswerField kReceipt[] = {
    {"library", "string"},
    {"files_in", "number"},
    {"kept", "number"},
    {"set_aside", "number"},
    {"proven_copies", "number"},
    {"bytes_in", "number"},
    {"bytes_library", "number"},
    {"bytes_recovery", "number"},
    {"bytes_freed", "number"},
    {"accounted", "number"},
    {"lost", "number"},
    {"verified", "boolean"},
    {"manifest_path", "string"},
    {"last_check", "VerifyCheck | null"},
};

constexpr AnswerField kVerifyCheck[] = {
    {"files", "number"},
    {"ok", "number"},
    {"problems", "number"},
    {"at", "number"},
};

// The answer of run_verify: counts of files, each a number (problems found are counted,
// not failed on).
constexpr AnswerField kRunVerify[] = {
    {"files", "number"},
    {"ok", "number"},
    {"problems", "number"},
};

// Whether a folder can take the backup; refused is a refusal code or a database error's
// text.
constexpr AnswerField kBackupTargetCheck[] = {
    {"folder", "string"},
    {"ok", "boolean"},
    {"refused", "string | null"},
};

// The answer of backup_status and the payload of "backup-progress".
constexpr AnswerField kBackupProgress[] = {
    {"kind", "BackupKind"},
    {"state", "BackupState"},
    {"phase", "BackupPhase"},
    {"done_files", "number"},
    {"total_files", "number"},
    {"done_bytes", "number"},
    {"total_bytes", "number"},
    {"copied", "number"},
    {"already_there", "number"},
    {"problems", "number"},
    {"eta_secs", "number | null"},
    {"elapsed_secs", "number"},
    {"error", "string | null"},
};

constexpr AnswerField kBackupRecord[] = {
    {"id", "number"},
    {"kind", "BackupKind"},
    {"path", "string"},
    {"library", "string"},
    {"started_at", "number"},
    {"finished_at", "number"},
    {"files", "number"},
    {"bytes", "number"},
    {"ok_files", "number"},
    {"copied", "number"},
    {"already_there", "number"},
    {"missing", "number"},
    {"mismatched", "number"},
    {"conflicts", "number"},
    {"unreadable", "number"},
    {"result", "BackupResult"},
    {"same_volume", "boolean"},
    {"manifest_fingerprint", "string"},
    {"detail", "string[]"},
};

// The payload of "backup-done": the stored record, or why there is none.
constexpr AnswerField kBackupDone[] = {
    {"kind", "BackupKind"},
    {"record", "BackupRecord | null"},
    {"cancelled", "boolean"},
    {"error", "string | null"},
};

constexpr AnswerRecord kRecords[] = {
    {"PlanSpace", kPlanSpace},
    {"SharedDisk", kSharedDisk},
    {"ApplySummary", kApplySummary},
    {"ApplyProgress", kApplyProgress},
    {"Receipt", kReceipt},
    {"VerifyCheck", kVerifyCheck},
    {"RunVerify", kRunVerify},
    {"BackupTargetCheck", kBackupTargetCheck},
    {"BackupProgress", kBackupProgress},
    {"BackupRecord", kBackupRecord},
    {"BackupDone", kBackupDone},
};

}  // namespace

std::span<const AnswerRecord> library_records() { return kRecords; }

}  // namespace lu::contract
