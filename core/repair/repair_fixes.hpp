// The per-file steps of the effective-dates rebuild, without database access:
// base_date chooses a file's date before the person's decisions (its own or a merged
// duplicate's, the precision its source allows, a scan's date from its path);
// effective_date_for applies the decisions (clock offset, date suggestion, folder date)
// and fills the zone, place, caption, title and camera body. Each repair is recorded as a
// fix word. Never fails: missing facts take the branches for absent values.
#pragma once

#include <optional>
#include <string_view>

#include "core/repair/repair_types.hpp"

namespace lu::repair {

// Lower is more trusted: exif_original 0, exif_digitized 1, quicktime 2, takeout_json 3,
// file_name 4, folder_name 5; any other word and none 9.
int source_rank(const std::optional<std::string>& source);

BaseDate base_date(const KeptFile& file, const MergeFacts* merge);

EffectiveDate effective_date_for(const KeptFile& file, const BaseDate& base, const RebuildTables& tables);

}  // namespace lu::repair
