// The verify run: re-reads an existing backup from its disk and compares every file the
// library's current manifests list with the digests there. Writes nothing into the
// backup; extra files and the backup's own proof files are neither read nor counted.
#pragma once

#include "core/proof/backup_run.hpp"

namespace lu::backup {

// The check of run.folder, which must be an existing folder ("backup_not_found").
Result<BackupRecord> verify_run(const RunContext& run);

}  // namespace lu::backup
