// The recovery folder: nothing a person set aside is lost. Every member of a set-aside
// asset, and every file the metadata merge folded into a kept file, also gets a copy
// under "_Recovery/<source label>/<rel_path>" in the library. The planner decides, file
// by file, whether a copy is needed, where it goes (a taken name moves to "name (2)",
// names compared in NFC), and whether a copy an earlier run left there can be kept; it
// then records each copy (library row, ledger row) on the build thread. Only placing a
// copy runs on worker threads and touches no planner state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/thread_safety.hpp"
#include "core/copy/library_copy.hpp"
#include "core/store/db_copy_rows.hpp"
#include "core/store/guard.hpp"

namespace lu::recovery {

inline constexpr std::string_view kFolder = "_Recovery";
inline constexpr std::string_view kSetAsideReason = "set aside: kept in the recovery folder";
inline constexpr std::string_view kUnreadableReason = "read failed while copying to the recovery folder: ";

// One row of files as planning reads it.
using RecoveryFile = db::FileCopyRow;

// One planned copy into the recovery folder.
struct CopyStep {
  std::optional<std::int64_t> target_file_id;  // kept as the set-aside ledger row's target
  RecoveryFile file;
  std::filesystem::path source_path;  // for a zip member: the zip
  std::string dest_rel;               // "_Recovery/..."
  std::filesystem::path dest_abs;
  std::optional<std::string> source_folder;
  std::optional<std::string> existing_blake3;  // an identical copy already lies at dest_abs
  bool keep_ledger = false;                    // merged copies keep their merged_into row
};

enum class OutcomeKind { copied, reused, already_in_recovery, no_copy_needed, not_merged, unreadable };

struct RecoveryOutcome {
  OutcomeKind kind = OutcomeKind::no_copy_needed;
  std::optional<std::string> path;  // library-relative
  std::int64_t file_id = 0;
  std::uint64_t bytes_written = 0;
  bool copied = false;
  std::optional<std::string> blake3;  // of a recorded copy
};

// Nothing is left to do for the file.
struct Finished {
  RecoveryOutcome outcome;
};
// The file's copy lies in the recovery folder (or is planned there earlier in this run);
// its ledger row is still to be written.
struct InRecovery {
  std::optional<std::int64_t> target_file_id;
  std::string path;
  std::int64_t file_id = 0;
};
// The source cannot be read.
struct Unreadable {
  std::string text;
  std::int64_t file_id = 0;
};
using PlanEntry = std::variant<Finished, InRecovery, Unreadable, CopyStep>;

// What placing one copy gave.
struct PlaceResult {
  enum class Kind { placed, exists, unreadable, failed };
  Kind kind = Kind::failed;
  std::string blake3;  // placed
  bool copied = false;
  std::uint64_t bytes = 0;
  std::optional<Error> error;  // exists, unreadable, failed
};

// Places one copy step on a worker thread: nothing when an identical copy is there,
// else the staged copy or a copy from the source, never replacing a file.
PlaceResult place_copy(const guard::WritableRoots& roots, const CopyStep& step, library::OpenZip& slot,
                       Mutex* lane_lock);

// One per phase run, used only by the phase's own thread.
class Planner {
 public:
  static Result<Planner> make(sqlite::Connection& conn, std::int64_t job_id, std::filesystem::path library_root);

  Result<std::vector<PlanEntry>> plan_set_aside(const guard::WritableRoots& roots, std::int64_t primary_file_id);
  Result<PlanEntry> plan_merged(const guard::WritableRoots& roots, std::int64_t file_id);
  Result<PlanEntry> prepare_copy(const guard::WritableRoots& roots, RecoveryFile file, bool merged,
                                 std::optional<std::int64_t> target_file_id);
  // Fills dest_rel, dest_abs and existing_blake3 of the step; `skip` is a recovery path
  // not to choose again.
  Status choose_destination(const guard::WritableRoots& roots, CopyStep& step,
                            const std::optional<std::string>& skip = std::nullopt);

  // Records a placed copy step (library row, BLAKE3 learned, ledger row); a destination
  // taken meanwhile moves the copy to the next free name first.
  Result<RecoveryOutcome> record(const guard::WritableRoots& roots, CopyStep step, PlaceResult result);
  // Writes what an entry other than a copy step still needs.
  Result<RecoveryOutcome> settle(const PlanEntry& entry);

 private:
  Planner(sqlite::Connection& conn, std::int64_t job_id, std::filesystem::path root)
      : conn_(&conn), job_id_(job_id), library_root_(std::move(root)) {}

  sqlite::Connection* conn_;
  std::int64_t job_id_;
  std::filesystem::path library_root_;
  std::map<std::int64_t, std::string> source_labels_;
  std::map<std::int64_t, std::string> source_folders_;
  std::unordered_set<std::string> reserved_;  // NFC forms of the paths chosen in this run
  std::unordered_map<std::int64_t, std::string> planned_;
  library::OpenZip slot_;
};

}  // namespace lu::recovery
