// The records of the library's place, build, check and backup, in the order the page's
// copy lists them. The receipt and its last check are the engine's stored JSON
// (apply_receipt), answered as stored, so they are declared here by hand.
#include "src/contract/areas.hpp"
#include "src/records/library.hpp"

namespace lu::contract {

namespace {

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

constexpr AnswerRecord kRecords[] = {
    declare<apply::PlanSpace>(),
    declare<apply::SharedDisk>(),
    declare<apply::ApplySummary>(),
    declare<apply::ApplyProgress>(),
    {"Receipt", kReceipt},
    {"VerifyCheck", kVerifyCheck},
    declare<records::RunVerify>(),
    declare<records::BackupTargetCheck>(),
    declare<backup::BackupProgress>(),
    declare<backup::BackupRecord>(),
    declare<records::BackupDone>(),
};

}  // namespace

constexpr const EnumDecl* kWordSets[] = {&kWordSet<apply::RunState>, &kWordSet<backup::BackupKind>,
                                         &kWordSet<backup::BackupState>, &kWordSet<backup::BackupPhase>,
                                         &kWordSet<backup::BackupResult>};

std::span<const AnswerRecord> library_records() { return kRecords; }
std::span<const EnumDecl* const> library_words() { return kWordSets; }

}  // namespace lu::contract
