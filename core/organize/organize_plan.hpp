// The organize plan of a job: in which library folder every kept file will land (event
// folders from dated folders, albums and time-and-place clusters, month folders, the
// "_Collections" and "_NoDate" areas) and which albums its photos belong to. The build
// reads the kept files, groups and names events, places every file under a unique path
// (place_files) and rewrites the stored plan in one transaction, with a stamp of what it
// was computed from. The writers the plan depends on keep it current (refresh_derived);
// the loader only reads it. Everything runs on the caller's thread with the caller's
// connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/organize/organize_place.hpp"
#include "core/store/db.hpp"

namespace lu::organize {

// One event of the plan, as stored in organize_events.
struct OrganizeEvent {
  // Stable across rebuilds: "n:<year>:<name key>" for a folder or album event,
  // "c:<lowest primary id>" for a cluster.
  std::string key;
  std::string name;                   // empty for a cluster without a place
  std::optional<std::string> folder;  // "YYYY/YYYY-MM-DD Name"; none: files go to month folders
  std::string start;                  // "YYYY-MM-DD HH:MM:SS" of the earliest asset
  std::string end;                    // of the latest asset
  std::uint64_t files = 0;
  std::uint64_t assets = 0;
  std::vector<std::int64_t> samples;  // up to six primary ids spread over the event in time order
  std::string source;                 // "folder", "album", "place" or "cluster"
  std::optional<std::string> place;   // "Ushuaia, AR"
  bool renamed = false;
  bool operator==(const OrganizeEvent&) const = default;
};

struct FolderCount {
  std::string folder;  // "/"-separated, no trailing "/"
  std::uint64_t files = 0;
  bool operator==(const FolderCount&) const = default;
};

struct AlbumCount {
  std::string name;
  std::string kind;  // "long" or "takeout"
  std::uint64_t files = 0;
  bool operator==(const AlbumCount&) const = default;
};

struct OrganizePlan {
  std::string layout = "events";  // "events" or "month"; only the organize_plan command sets "month"
  std::vector<OrganizeEvent> events;
  std::vector<FolderCount> months;
  std::vector<FolderCount> collections;
  std::vector<FolderCount> undated;
  std::vector<AlbumCount> albums;
  std::uint64_t files = 0;  // organize_files rows of the job
  bool operator==(const OrganizePlan&) const = default;
};

// A dated folder or album group spanning this many seconds or more is an album of kind
// "long" (its photos go to month folders), not an event.
inline constexpr std::int64_t kLongGroupSeconds = 61 * 86'400;

// Computes the plan of the job from its kept files, stores it with its stamp in one
// transaction (replacing the stored plan) and answers it. Deterministic: the same
// database content gives the same plan, row for row. Reads the effective dates as they
// stand in date_effective (refresh_derived makes them current first). A database error
// leaves the stored plan as it was.
Result<OrganizePlan> build_plan(db::Connection& conn, std::int64_t job_id);

// The job's plan; writes nothing. The stored plan while it was refreshed at the job's
// revision (or, in a database an older version wrote, while its stamp is current), else
// the plan its inputs give now, not stored. While the revision and the stored stamp stay
// as they were when the plan was last loaded or built on this connection, it is answered
// from memory.
Result<OrganizePlan> load_plan(db::Connection& conn, std::int64_t job_id);

// Brings the rows derived from the job's revision up to it: the effective dates
// (repair::rebuild_effective_dates), then the stored plan, built again when its stamp is
// stale. Every write they depend on calls it right after its own transaction, on the
// same connection and under the same lock as the reads, and so does the library build's
// start, which so refreshes a database an older version wrote. Nothing is written while
// both are current. Once the plan was built again, the dates are made once more from
// its events (the clock step groups shots by event) and the plan follows them.
Status refresh_derived(db::Connection& conn, std::int64_t job_id);

// The text that changes whenever anything the plan is built from changes:
// "v2:<K>:<S>:<L>:<D>:<R>" with K the kept files, S the BLAKE3 (hex) of the source labels
// and every input row of the build in the build's order ("0" when there is no row), L the library_files rows, D the
// job's dates_rev (0 when missing or not a decimal integer) and R the BLAKE3 of the
// renames. The layout is not part of it.
Result<std::string> plan_stamp(db::Connection& conn, std::int64_t job_id);

// Gives the event `key` the name `name` (or its automatic name back when the name is
// blank or tidies away to nothing), raising the job's revision with it, refreshes the
// derived rows and answers the plan. Refused once a library
// build has started for the job, for a key not in the plan, and for a name whose folder
// another event already has (compared as safe_name::nfc keys).
Result<OrganizePlan> rename_event(db::Connection& conn, std::int64_t job_id, std::string_view key,
                                  std::string_view name);

// The first event folder of an earlier build among the library paths of the members of
// `group`'s assets (assets in order, members in order): a path "YYYY/<10 bytes> <name>/..."
// gives "YYYY/<10 bytes> <name>".
std::optional<std::string> existing_event_folder(std::span<const PlanAsset> assets,
                                                 std::span<const std::size_t> group);

// Readers of the stored plan.
Result<std::vector<OrganizeEvent>> read_events(db::Connection& conn, std::int64_t job_id);
// Files per folder of the kind ("month", "collection" or "undated"), ordered by folder.
Result<std::vector<FolderCount>> folder_counts(db::Connection& conn, std::int64_t job_id, std::string_view kind);
Result<std::vector<AlbumCount>> album_counts(db::Connection& conn, std::int64_t job_id);
Result<std::uint64_t> count_plan_files(db::Connection& conn, std::int64_t job_id);

}  // namespace lu::organize
