// The records of leaving a cloud (proof, gate, plans, certificate), in the order the
// page's copy lists them.
#include "src/contract/areas.hpp"
#include "src/records/cloud.hpp"

namespace lu::contract {

namespace {

constexpr AnswerRecord kRecords[] = {
    declare<leave_cloud::CloudProof>(),
    declare<leave_cloud::ProofAlbum>(),
    declare<leave_cloud::ProofYear>(),
    declare<leave_cloud::ProofMetadata>(),
    declare<leave_cloud::CloudOnlyItem>(),
    declare<records::StoragePlans>(),
    declare<leave_cloud::StoragePlan>(),
    declare<leave_cloud::Savings>(),
    declare<gate::GateStatus>(),
    declare<gate::SourceGate>(),
    declare<gate::GateItem>(),
    declare<records::CertificateAnswer>(),
    declare<certificate::Certificate>(),
    declare<certificate::CertificateSource>(),
};

}  // namespace

std::span<const AnswerRecord> cloud_records() { return kRecords; }

}  // namespace lu::contract
