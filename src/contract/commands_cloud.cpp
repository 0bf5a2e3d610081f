// Leaving a cloud service: the proof that every item of an export is in the library,
// the gate that says when the originals may go, the storage plans given up and the
// certificate.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

using enum ArgType;

constexpr std::string_view kCloudServiceWords[] = {"google_photos", "amazon_photos", "icloud"};
constexpr EnumDecl kCloudService{"CloudService", kCloudServiceWords};
constexpr std::string_view kStorageProviderWords[] = {"google_one", "amazon_photos"};
constexpr EnumDecl kStorageProvider{"StorageProvider", kStorageProviderWords};
constexpr std::string_view kGateItemIdWords[] = {"ledger_complete", "library_verified", "second_copy"};
constexpr EnumDecl kGateItemId{"GateItemId", kGateItemIdWords};
constexpr std::string_view kCertificateStageWords[] = {"plan", "library"};
constexpr EnumDecl kCertificateStage{"CertificateStage", kCertificateStageWords};

constexpr const EnumDecl* kEnums[] = {&kCloudService, &kStorageProvider, &kGateItemId, &kCertificateStage};

constexpr ArgDecl kSourceArgs[] = {arg("sourceId", i64)};
constexpr ArgDecl kCloudOnlyItemsArgs[] = {arg("sourceId", i64), arg("offset", u64), arg("limit", u64)};
constexpr ArgDecl kPlansArgs[] = {arg("planIds", text_list)};

constexpr CommandDecl kCommands[] = {
    {"cloud_proof", Mode::async, kSourceArgs, "CloudProof"},
    {"cloud_only_items", Mode::async, kCloudOnlyItemsArgs, "CloudOnlyItem[]"},
    {"storage_plans", Mode::sync, {}, "StoragePlans"},
    {"savings", Mode::sync, kPlansArgs, "Savings"},
    {"gate_status", Mode::async, {}, "GateStatus"},
    {"source_gate", Mode::async, kSourceArgs, "SourceGate"},
    {"certificate", Mode::async, kPlansArgs, "CertificateAnswer"},
};

}  // namespace

Area cloud_area() { return {kCommands, cloud_records(), kEnums}; }

}  // namespace lu::contract
