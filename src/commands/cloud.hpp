// The leave-the-cloud commands: the storage plans and the saving of a choice of them,
// the certificate of completeness, the safe-to-erase gate of every source or of one, the
// proof that a cloud export is in the library and its cloud-only items. The engine
// (core/cloud/) computes; these bodies hold the shared connection's lock while it reads,
// and answer a refusal or failure as its text (logged, except the savings' refusal).
#pragma once

#include "core/cloud/certificate.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/leave_cloud.hpp"
#include "core/cloud/leave_cloud_plans.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

CommandResult storage_plans(Call& call);
CommandResult savings(Call& call);
CommandResult certificate_command(Call& call);
CommandResult gate_status(Call& call);
CommandResult source_gate(Call& call);
CommandResult cloud_proof(Call& call);
CommandResult cloud_only_items(Call& call);

}  // namespace lu::app::commands
