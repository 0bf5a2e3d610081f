// The source commands: add_source registers a folder, disk or export as a source of the
// current job once the engine admitted it (sources::admit_source: its rules and its
// marker), list_sources answers the job's sources with their counts. Never touches a
// running scan.
#pragma once

#include <expected>
#include <string>

#include "core/store/db.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

// The job's sources as SourceEntry records, in id order, under the database lock.
std::expected<Json, CommandError> source_entries(AppState& state);

CommandResult add_source(Call& call);
CommandResult list_sources(Call& call);

}  // namespace lu::app::commands
