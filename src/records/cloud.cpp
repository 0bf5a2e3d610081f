// The records of leaving a cloud (proof, gate, plans, certificate), in the order the page's copy lists them.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

constexpr AnswerField kCloudProof[] = {
    {"service", "CloudService"},
    {"service_label", "string"},
    {"source_ids", "number[]"},
    {"library_done", "boolean"},
    {"total", "number"},
    {"total_bytes", "number"},
    {"in_library", "number"},
    {"set_aside", "number"},
    {"already_had", "number"},
    {"same_in_cloud", "number"},
    {"unreadable", "number"},
    {"skipped", "number"},
    {"missing", "number"},
    {"in_library_total", "number"},
    {"cloud_only", "number"},
    {"also_elsewhere", "number"},
    {"verified", "number"},
    {"other_files", "number"},
    {"other_files_accounted", "number"},
    {"by_album", "ProofAlbum[]"},
    {"not_in_album", "number"},
    {"by_year", "ProofYear[]"},
    {"metadata", "ProofMetadata"},
    {"complete", "boolean"},
};

constexpr AnswerField kProofAlbum[] = {
    {"album", "string"},
    {"items", "number"},
    {"cloud_only", "number"},
};

constexpr AnswerField kProofYear[] = {
    {"year", "number | null"},
    {"items", "number"},
    {"cloud_only", "number"},
};

constexpr AnswerField kProofMetadata[] = {
    {"dates_from_json", "number"},
    {"gps_from_json", "number"},
    {"captions", "number"},
    {"titles", "number"},
    {"albums_used", "number"},
    {"written_into_files", "number"},
};

constexpr AnswerField kCloudOnlyItem[] = {
    {"file_id", "number"},
    {"name", "string"},
    {"album", "string | null"},
    {"year", "number | null"},
    {"size", "number"},
    {"library_path", "string | null"},
};

constexpr AnswerField kStoragePlans[] = {
    {"plans", "StoragePlan[]"},
    {"prices_as_of", "string"},
    {"note", "string"},
};

constexpr AnswerField kStoragePlan[] = {
    {"id", "string"},
    {"provider", "StorageProvider"},
    {"provider_label", "string"},
    {"name", "string"},
    {"storage_gb", "number"},
    {"usd_per_year_cents", "number"},
    {"estimate", "boolean"},
};

constexpr AnswerField kSavings[] = {
    {"plans", "StoragePlan[]"},
    {"providers_label", "string"},
    {"usd_per_year_cents", "number"},
    {"usd_per_year", "number | null"},
    {"estimate", "boolean"},
    {"prices_as_of", "string"},
    {"note", "string"},
};

constexpr AnswerField kGateStatus[] = {
    {"safe", "boolean"},
    {"sources", "SourceGate[]"},
    {"explanation", "string"},
};

constexpr AnswerField kSourceGate[] = {
    {"source_id", "number"},
    {"source_path", "string"},
    {"source_kind", "SourceKind"},
    {"safe", "boolean"},
    {"items", "GateItem[]"},
    {"explanation", "string"},
};

constexpr AnswerField kGateItem[] = {
    {"id", "GateItemId"},
    {"pass", "boolean"},
    {"reason", "string"},
    {"at", "number | null"},
};

constexpr AnswerField kCertificateAnswer[] = {
    {"certificate", "Certificate"},
    {"receipt_lines", "string[]"},
    {"certificate_lines", "string[]"},
};

constexpr AnswerField kCertificate[] = {
    {"stage", "CertificateStage"},
    {"files_total", "number"},
    {"files_accounted_for", "number"},
    {"lost", "number"},
    {"duplicates_found", "number"},
    {"proven_copies", "number"},
    {"set_aside", "number"},
    {"bytes_you_can_get_back", "number"},
    {"bytes_in", "number"},
    {"files_kept", "number"},
    {"verified", "boolean"},
    {"ledger_complete", "boolean"},
    {"sources", "CertificateSource[]"},
    {"savings", "Savings | null"},
};

constexpr AnswerField kCertificateSource[] = {
    {"id", "number"},
    {"name", "string"},
    {"kind", "SourceKind"},
    {"kind_label", "string"},
    {"files", "number"},
    {"accounted", "number"},
    {"bytes", "number"},
};

constexpr AnswerRecord kRecords[] = {
    {"CloudProof", kCloudProof},
    {"ProofAlbum", kProofAlbum},
    {"ProofYear", kProofYear},
    {"ProofMetadata", kProofMetadata},
    {"CloudOnlyItem", kCloudOnlyItem},
    {"StoragePlans", kStoragePlans},
    {"StoragePlan", kStoragePlan},
    {"Savings", kSavings},
    {"GateStatus", kGateStatus},
    {"SourceGate", kSourceGate},
    {"GateItem", kGateItem},
    {"CertificateAnswer", kCertificateAnswer},
    {"Certificate", kCertificate},
    {"CertificateSource", kCertificateSource},
};

}  // namespace

std::span<const AnswerRecord> cloud_records() { return kRecords; }

}  // namespace lu::contract
