// The space plan of a library folder: how big the library and its recovery folder will
// be, what the manifests take, what is still to write, whether the disk has room with a
// margin, and whether the folder shares a disk with a source (and the build time that
// costs). File-system trouble never fails the plan; only the database's errors do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::apply {

struct SharedDisk {
  std::string source;  // label of the source on the library's volume with most still to copy
  bool hard_disk = false;
  std::uint64_t extra_secs = 0;
};

struct PlanSpace {
  std::optional<std::string> library;
  bool library_ok = false;
  std::optional<std::string> library_error;
  std::uint64_t output_bytes = 0;
  std::uint64_t recovery_bytes = 0;
  std::uint64_t manifest_bytes = 0;
  std::uint64_t peak_bytes = 0;
  std::optional<std::uint64_t> free_bytes;
  bool enough = false;
  std::uint64_t files_in = 0;
  std::uint64_t files_kept = 0;
  std::uint64_t files_set_aside = 0;
  std::uint64_t files_proven = 0;
  std::uint64_t proven_bytes = 0;
  std::uint64_t unresolved_groups = 0;
  std::optional<SharedDisk> shared_disk;
};

// Per file in, and per file that the library or its recovery folder receives, the bytes
// its manifest lines take; plus one block for the fixed files.
inline constexpr std::uint64_t kManifestPerInput = 260;
inline constexpr std::uint64_t kManifestPerPlaced = 288;
inline constexpr std::uint64_t kManifestFixed = 4096;
inline constexpr std::uint64_t kMinMargin = 268'435'456;  // 256 MiB

std::uint64_t manifest_estimate(std::uint64_t files_in, std::uint64_t placed);
// The margin over `needed`: 1 %, at least 256 MiB.
std::uint64_t space_margin(std::uint64_t needed);

// The plan for `library` when given, else for the job's library folder.
Result<PlanSpace> plan_space(sqlite::Connection& conn, std::int64_t job_id, std::optional<std::string> library);

// Bytes that read-once staging already holds inside the library (moved into place, not
// copied again). Never fails: what cannot be listed counts 0.
std::uint64_t staging_leftovers(const std::filesystem::path& library);

// Sources on the volume of `folder` (the deepest existing folder of the library path).
Result<std::optional<SharedDisk>> shared_disk(sqlite::Connection& conn, std::int64_t job_id,
                                              const std::filesystem::path& folder);

}  // namespace lu::apply
