// The rows the Takeout sidecar matching reads and rewrites: the job's sidecars (JSON
// rows) and the media files that came from a Takeout album folder, leaving out what the
// last walk of its source no longer found; the links of those files and the claims of
// the sidecars. Readers hand typed rows to a callback in the order stated.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/store/db.hpp"

namespace lu::db {

// A sidecar of the job, by album_dir, json_name, id.
struct TakeoutSidecarRow {
  std::int64_t id = 0;
  std::string album_dir;
  std::string json_name;
  std::optional<std::string> title;
  std::optional<std::string> album_title;
};
Status for_each_takeout_sidecar(Connection& conn, std::int64_t job_id,
                                const std::function<void(TakeoutSidecarRow&&)>& row);

// A photo or video of the job from a Takeout album folder, by source path, rel_path,
// zip_entry.
struct TakeoutMediaRow {
  std::int64_t id = 0;
  std::string takeout_album;
  std::string rel_path;
  std::string zip_entry;
};
Status for_each_takeout_media(Connection& conn, std::int64_t job_id, const std::function<void(TakeoutMediaRow&&)>& row);

// The sidecar link and album of a photo or video from a Takeout album folder.
struct TakeoutLink {
  std::optional<std::int64_t> sidecar_id;
  std::optional<std::string> rule;
  std::optional<std::string> album;
  bool operator==(const TakeoutLink&) const = default;
};
Status for_each_takeout_link(Connection& conn, std::int64_t job_id,
                             const std::function<void(std::int64_t file_id, TakeoutLink&&)>& row);
Status set_takeout_link(Connection& conn, std::int64_t file_id, const TakeoutLink& link);

// The file a sidecar is matched to, and by which rule.
struct SidecarClaim {
  std::optional<std::int64_t> file_id;
  std::optional<std::string> rule;
  bool operator==(const SidecarClaim&) const = default;
};
Status for_each_sidecar_claim(Connection& conn, std::int64_t job_id,
                              const std::function<void(std::int64_t sidecar_id, SidecarClaim&&)>& row);
Status set_sidecar_claim(Connection& conn, std::int64_t sidecar_id, const SidecarClaim& claim);

}  // namespace lu::db
