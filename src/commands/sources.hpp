// The source commands: add_source registers a folder, disk or export as a source of the
// current job (after protecting it with a marker), list_sources answers the job's
// sources with their counts. Never adds Lumbra's own data folder or a folder inside it,
// and never touches a running scan.
#pragma once

#include <expected>
#include <string>

#include "core/store/db.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

// The kind a person named: trimmed, ASCII lower case, "-" and blanks made "_", then the
// aliases (takeout, google_takeout, amazon_photos, icloud_photos, i_cloud) and the six
// stored words. None when the text is blank; "Unknown source type: <kind as trimmed>"
// when no rule knows it.
std::expected<std::optional<db::SourceKind>, std::string> parse_kind_hint(std::string_view kind);

// The job's sources as SourceEntry records, in id order, under the database lock.
std::expected<Json, CommandError> source_entries(AppState& state);

CommandResult add_source(Call& call);
CommandResult list_sources(Call& call);

}  // namespace lu::app::commands
