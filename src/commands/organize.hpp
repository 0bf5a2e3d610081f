// The organize commands: organize_plan, organize_rename_event and organize_set_layout.
// Each holds the shared connection for its whole length (a stale plan is rebuilt inside
// it) and answers its errors as logged texts; the plan itself is lu::organize. The plan
// and a rename first bring the effective dates up to date, as the plan is filed by them.
#pragma once

#include "core/organize/organize_plan.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

// organize_plan: the current plan, its layout from the job's "layout" setting.
CommandResult organize_plan(Call& call);
// organize_rename_event {key, name}: the rebuilt plan (layout "events").
CommandResult organize_rename_event(Call& call);
// organize_set_layout {layout}: null; the stored plan stays valid.
CommandResult organize_set_layout(Call& call);

}  // namespace lu::app::commands
