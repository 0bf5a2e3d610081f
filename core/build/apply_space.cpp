/*
 * Works out whether a build fits on the disk that will hold the library, and what sharing that
 * disk with sources costs in time. Planned sizes come from the review summary and the ledger;
 * bytes already in the library or waiting in staging are taken off before the rest is compared
 * with the free space. The plan is filled in stages and returned early when no folder is known,
 * the folder is refused or its path cannot be resolved, so later fields then keep their defaults.
 */
#include "core/build/apply_space.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "core/build/apply_run.hpp"
#include "core/build/apply_summary.hpp"
#include "core/build/apply_target.hpp"
#include "core/copy/library_copy.hpp"
#include "core/copy/staging.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/source/sources.hpp"
#include "core/store/db.hpp"

namespace lu::apply {
namespace fs = std::filesystem;

// For 1000 files in and 900 placed: 260,000 + 259,200 + 4096 = 523,296 bytes.
std::uint64_t manifest_estimate(std::uint64_t files_in, std::uint64_t placed) {
  return kManifestPerInput * files_in + kManifestPerPlaced * placed + kManifestFixed;
}

// The 1 % share overtakes the fixed minimum above 25 GiB. A need of 10 GiB gets 256 MiB, one of
// 100 GiB gets 1 GiB.
std::uint64_t space_margin(std::uint64_t needed) { return std::max(needed / 100, kMinMargin); }

namespace {

struct DirCloser {
  void operator()(DIR* d) const {
    if (d) platform::sys::closedir(d);
  }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// opendir(3) through the door: the folder opened as opendir opens it, then listed.
Dir open_dir(const fs::path& p) {
  int fd = platform::sys::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = platform::sys::fdopendir(fd);
  // On success the stream owns the descriptor and closedir releases it. On failure it still
  // belongs to this function and would leak without this close.
  if (!d) platform::sys::close(fd);
  return Dir(d);
}

// Some file systems do not fill in the entry type, so only then is the entry looked up. lstat does
// not follow links, so a link to a folder does not count as one.
bool is_folder(const fs::path& folder, const dirent* e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return platform::sys::lstat((folder / e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool dot_entry(const char* name) { return std::string_view(name) == "." || std::string_view(name) == ".."; }

// Adds the sizes of the direct entries only; a nested folder contributes its own entry size, not
// its contents. Entries that cannot be read are skipped.
std::uint64_t folder_bytes(const fs::path& folder) {
  Dir d = open_dir(folder);
  if (!d) return 0;
  std::uint64_t total = 0;
  while (const dirent* e = platform::sys::readdir(d.get())) {
    if (dot_entry(e->d_name)) continue;
    struct stat st {};
    if (platform::sys::lstat((folder / e->d_name).c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

// The volume of a folder, or none when unknown.
std::optional<std::uint64_t> volume_of(const fs::path& folder) {
  struct stat st {};
  // Device number 0 is treated as unknown, so two unknown volumes can never compare as the same
  // disk.
  if (platform::sys::stat(folder.c_str(), &st) != 0 || st.st_dev == 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_dev);
}

// Covers all three outcomes that end up in the library or its recovery folder. A source with
// nothing left has no entry in the map, which the caller must read as 0.
Result<std::map<std::int64_t, std::uint64_t>> bytes_to_copy(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.cached(
      "SELECT f.source_id, coalesce(sum(f.size),0) FROM files f JOIN ledger l ON l.file_id=f.id\n"
      "                 WHERE f.job_id=?1 AND l.outcome IN ('kept','set_aside','merged_into')\n"
      "                   AND NOT EXISTS(SELECT 1 FROM library_files lf WHERE lf.file_id=f.id) GROUP BY f.source_id");
  if (!st) return fail(std::move(st.error()));
  std::map<std::int64_t, std::uint64_t> out;
  Status read = (*st)->bind(1, job_id).each_row([&](sqlite::Statement& row) {
    out[row.int64(0).value_or(0)] = static_cast<std::uint64_t>(std::max<std::int64_t>(row.int64(1).value_or(0), 0));
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// Bytes over an assumed rate, times 1.2, rounded to whole seconds. 50 GB gives 600 s on a hard
// disk and 150 s otherwise.
std::uint64_t extra_secs_for(std::uint64_t bytes, bool hard_disk) {
  double rate = hard_disk ? 100'000'000.0 : 400'000'000.0;
  double secs = std::round(static_cast<double>(bytes) / rate * 1.2);
  if (!(secs > 0)) return 0;
  // The largest 64-bit value rounds up to 2^64 as a double, and casting a double that large back
  // is undefined, hence >= and a capped result.
  if (secs >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(secs);
}

}  // namespace

// Counts only what lies inside subfolders of the staging folder; loose files directly in it are
// left out.
std::uint64_t staging_leftovers(const fs::path& library) {
  fs::path staging = library / std::string(staging::kStagingFolder);
  Dir d = open_dir(staging);
  if (!d) return 0;
  std::uint64_t total = 0;
  while (const dirent* e = platform::sys::readdir(d.get())) {
    if (dot_entry(e->d_name)) continue;
    if (is_folder(staging, e)) total += folder_bytes(staging / e->d_name);
  }
  return total;
}

Result<std::optional<SharedDisk>> shared_disk(sqlite::Connection& conn, std::int64_t job_id, const fs::path& folder) {
  auto library_volume = volume_of(folder);
  if (!library_volume) return std::optional<SharedDisk>();
  auto spinning = db::disk_facts_by_path(conn, job_id);
  if (!spinning) return fail(std::move(spinning.error()));
  auto labels = sources::source_labels(conn, job_id);
  if (!labels) return fail(std::move(labels.error()));
  auto left = bytes_to_copy(conn, job_id);
  if (!left) return fail(std::move(left.error()));
  auto sources = db::list_sources(conn, job_id);
  if (!sources) return fail(std::move(sources.error()));

  bool any = false;
  bool hard_disk = false;
  std::uint64_t total = 0;
  std::uint64_t most = 0;
  std::int64_t most_id = 0;
  // The byte total and the hard-disk flag cover all sources on the volume, while the label names
  // just the one with most to copy. With 30 GB and 20 GB left on two such sources, one marked as a
  // hard disk, the first gives the label and the estimate is 600 s for 50 GB.
  for (const db::SourceRow& s : *sources) {
    auto volume = volume_of(db::source_folder(s.path));
    if (!volume || *volume != *library_volume) continue;
    auto it = left->find(s.id);
    std::uint64_t bytes = it == left->end() ? 0 : it->second;
    auto hd = spinning->find(s.id);
    hard_disk = hard_disk || (hd != spinning->end() && hd->second);
    total += bytes;
    // Sources come in id order, so the first of equal byte counts keeps the lowest id.
    if (!any || bytes > most) {
      // The first match is taken even with 0 bytes left, otherwise most_id would stay 0 and no
      // label would be found.
      most = bytes;
      most_id = s.id;
    }
    any = true;
  }
  if (!any) return std::optional<SharedDisk>();
  auto label = labels->find(most_id);
  return std::optional<SharedDisk>(
      SharedDisk{label == labels->end() ? "source" : label->second, hard_disk, extra_secs_for(total, hard_disk)});
}

Result<PlanSpace> plan_space(sqlite::Connection& conn, std::int64_t job_id, std::optional<std::string> library) {
  auto s = summary(conn, job_id);
  if (!s) return fail(std::move(s.error()));
  if (!library) {
    auto stored = library_path(conn, job_id);
    if (!stored) return fail(std::move(stored.error()));
    library = *stored;
  }
  auto totals = outcome_totals(conn, job_id);
  if (!totals) return fail(std::move(totals.error()));
  FilesBytes merged;
  if (auto it = totals->find("merged_into"); it != totals->end()) merged = it->second;
  auto st = conn.cached("SELECT coalesce(sum(size),0) FROM library_files WHERE job_id=?1");
  if (!st) return fail(std::move(st.error()));
  auto placed = (*st)->bind(1, job_id).query_int();
  if (!placed) return fail(std::move(placed.error()));
  std::uint64_t in_library = static_cast<std::uint64_t>(std::max<std::int64_t>(placed->value_or(0), 0));

  PlanSpace p;
  p.recovery_bytes = s->set_aside_bytes + merged.bytes;
  p.manifest_bytes = manifest_estimate(s->files_in, s->kept + s->set_aside + merged.files);
  p.output_bytes = s->kept_bytes;
  std::uint64_t planned = s->kept_bytes + p.recovery_bytes + p.manifest_bytes;
  // The subtraction is guarded because the placed bytes can exceed the plan, and an unsigned
  // difference would then wrap to an enormous need.
  p.peak_bytes = planned > in_library ? planned - in_library : 0;
  p.files_in = s->files_in;
  p.files_kept = s->kept;
  p.files_set_aside = s->set_aside;
  p.files_proven = s->proven_copies;
  p.proven_bytes = s->proven_bytes;
  p.unresolved_groups = s->unresolved_groups;
  if (!library) return p;

  p.library = lossy_utf8(*library);
  auto run = read_run(conn, job_id);
  if (!run) return fail(std::move(run.error()));
  fs::path folder(*library);
  // The target check runs only before the first build. Once a run exists its job is bound to a
  // folder, and the given path is used without a new check.
  if (!*run) {
    auto check = check_target(conn, job_id, *library);
    if (!check) return fail(std::move(check.error()));
    if (auto* refused = std::get_if<TargetRefused>(&*check)) {
      p.library_error = refused->code;
      return p;
    }
    folder = std::get<TargetOk>(*check).folder;
  }
  // Set before the path is resolved: if resolving fails, the folder still counts as accepted, but
  // free space stays unknown and `enough` false.
  p.library_ok = true;
  auto resolved = resolve_target(folder);
  if (!resolved) return p;
  const fs::path& ancestor = resolved->second;
  p.free_bytes = library::available_space(ancestor);
  // Staged bytes already occupy the disk and are moved, not written again. A peak of 60 GiB with
  // 10 GiB staged needs 50 GiB plus a 512 MiB margin, so 50.5 GiB must be free.
  std::uint64_t leftovers = staging_leftovers(folder);
  std::uint64_t needed = p.peak_bytes > leftovers ? p.peak_bytes - leftovers : 0;
  p.enough = *p.free_bytes >= needed + space_margin(needed);
  auto shared = shared_disk(conn, job_id, ancestor);
  if (!shared) return fail(std::move(shared.error()));
  p.shared_disk = *shared;
  return p;
}

}  // namespace lu::apply
