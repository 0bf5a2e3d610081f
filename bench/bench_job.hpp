// A job database for the benchmarks that scan: a fresh job whose one source is a folder,
// scanned with the options the application uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/scan/scan_driver.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"

namespace lu::bench {

struct FolderJob {
  guard::WritableRoots roots;
  std::filesystem::path db_path;
  db::Connection conn;
  std::int64_t job = 0;
};

// A new job in a "lumbra.db" under `db_dir` whose one source is `dir` (made canonical).
// None after a message on stderr.
std::optional<FolderJob> new_folder_job(const std::filesystem::path& dir, const std::filesystem::path& db_dir);

// The application's scan options: dataless placeholders skipped, each device's disk type
// probed, the side store written beside the database.
scan::ScanOptions app_scan_options(const FolderJob& j);

// What scanning a folder took: the files seen and the seconds of the scan alone.
struct ScannedFolder {
  std::uint64_t files = 0;
  double seconds = 0;
};

// A new folder job (as new_folder_job) scanned completely with the application's options
// and its ledger recorded. None after a message on stderr.
std::optional<ScannedFolder> scan_folder(const std::filesystem::path& dir, const std::filesystem::path& db_dir);

// The process's peak resident size so far, in KiB.
std::int64_t peak_rss_kib();

}  // namespace lu::bench
