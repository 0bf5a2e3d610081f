/*
 * Plans, places and records the extra library copies kept under the recovery folder. The planning
 * calls turn database rows into entries. An entry holding a copy step goes through place_copy and
 * then Planner::record, while the other kinds go straight to settle. A Planner remembers the names
 * and files it has chosen in memory, because the database learns of a copy only when it is
 * recorded; planning and recording must therefore share one Planner. A failed source read becomes
 * an unreadable ledger row or an error, by one shared test used at planning, placing and
 * recording.
 */
#include "core/build/recovery.hpp"

#include <sys/stat.h>

#include "core/build/apply_place.hpp"
#include "core/copy/staging.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/source/sources.hpp"
#include "core/store/db.hpp"
#include "core/store/db_copy_rows.hpp"
#include "core/store/hashio.hpp"
#include "core/store/library.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/safe_name.hpp"

namespace lu::recovery {
namespace fs = std::filesystem;

namespace {

// Bounds the search for a free name. The base name counts as the first try, so the last one tried
// is the base numbered 100000, after which choose_destination fails with already_exists.
inline constexpr std::uint32_t kMaxCandidates = 100'000;

Error not_in_job(std::int64_t file_id, std::int64_t job_id) {
  return {ErrorKind::not_found, "no file " + std::to_string(file_id) + " in job " + std::to_string(job_id)};
}

Error no_blake3(std::int64_t file_id) {
  return Error::invalid_data("file " + std::to_string(file_id) + " has no BLAKE3 from the scan");
}

// Both callers first refuse a file that has neither a BLAKE3 nor a light key, so the empty
// fallback key below is not reached. The full digest wins when both are known.
library::CopyRequest request_of(const CopyStep& step) {
  library::CopyRequest request;
  if (step.file.blake3) {
    request.key = {library::ContentKey::Kind::blake3, *step.file.blake3};
  } else {
    request.key = {library::ContentKey::Kind::light, step.file.light_key.value_or("")};
  }
  request.source = step.source_path;
  if (!step.file.zip_entry.empty()) request.zip_entry = step.file.zip_entry;
  request.size = step.file.size;
  return request;
}

// Only a set-aside file the scan knew by its light key alone may end unreadable, and only
// while its folder is there and it is still a regular file: anything else is a fault the
// person must see, not a file quietly given up.
bool counts_unreadable(const CopyStep& step, const Error& error) {
  // Merged copies carry keep_ledger, so a read failure on one of them ends as an error and their
  // merged_into row is left alone.
  if (step.keep_ledger || step.file.blake3) return false;
  std::optional<fs::path> folder;
  if (step.source_folder) folder = fs::path(*step.source_folder);
  return staging::source_fault(error, step.source_path, folder);
}

PlaceResult failed_place(const CopyStep& step, Error error) {
  PlaceResult out;
  out.kind = counts_unreadable(step, error) ? PlaceResult::Kind::unreadable : PlaceResult::Kind::failed;
  out.error = std::move(error);
  return out;
}

}  // namespace

// Touches no Planner member, which is what lets it run off the build thread. Everything it learns
// travels back in the PlaceResult for record to write.
PlaceResult place_copy(const guard::WritableRoots& roots, const CopyStep& step, library::OpenZip& slot,
                       Mutex* lane_lock) {
  // Planning already compared the file on disk with the source, so no bytes move. The result still
  // counts as placed, because record has yet to write the library row for it.
  if (step.existing_blake3) {
    return {.kind = PlaceResult::Kind::placed, .blake3 = *step.existing_blake3, .copied = false, .bytes = 0};
  }
  if (!step.file.blake3 && !step.file.light_key) {
    return {.kind = PlaceResult::Kind::failed, .error = no_blake3(step.file.id)};
  }
  auto placed = apply::place_or_adopt(roots, step.dest_abs, request_of(step), slot, lane_lock);
  if (placed) return {.kind = PlaceResult::Kind::placed, .blake3 = placed->blake3, .copied = true, .bytes = placed->bytes};
  // Kept apart from other failures because record answers it by picking another name instead of
  // giving up.
  if (placed.error().kind == ErrorKind::already_exists) {
    return {.kind = PlaceResult::Kind::exists, .error = std::move(placed.error())};
  }
  return failed_place(step, std::move(placed.error()));
}

// Loads the labels and folders of the job's sources once, keyed by source id, so that planning a
// file needs no further source queries.
Result<Planner> Planner::make(sqlite::Connection& conn, std::int64_t job_id, fs::path library_root) {
  Planner planner(conn, job_id, std::move(library_root));
  auto labels = sources::source_labels(conn, job_id);
  if (!labels) return fail(std::move(labels.error()));
  planner.source_labels_ = std::move(*labels);
  auto rows = db::list_sources(conn, job_id);
  if (!rows) return fail(std::move(rows.error()));
  for (const db::SourceRow& row : *rows) planner.source_folders_[row.id] = db::source_folder(row.path);
  return planner;
}

// Gives one entry for each member of the primary's asset, or an error for the whole asset. The
// tests in the second loop run in a fixed order: planned in this run, duplicate, already in
// recovery, kept elsewhere in the library, and only then a new copy.
Result<std::vector<PlanEntry>> Planner::plan_set_aside(const guard::WritableRoots& roots, std::int64_t primary) {
  auto asset = db::file_asset(*conn_, job_id_, primary);
  if (!asset) return fail(std::move(asset.error()));
  if (!*asset) return fail(not_in_job(primary, job_id_));

  auto rows = db::asset_copy_rows(*conn_, job_id_, primary, (*asset)->asset_id);
  if (!rows) return fail(std::move(rows.error()));
  std::vector<RecoveryFile> members = std::move(*rows);

  // A kept copy that other files point at must never be set aside: those files would lose
  // the copy that stands for them. Checked for every member before anything is planned.
  for (const RecoveryFile& m : members) {
    auto count = db::copies_pointing_at(*conn_, m.id);
    if (!count) return fail(std::move(count.error()));
    if (*count > 0) {
      return fail(Error::invalid_input("file " + std::to_string(m.id) + " is the kept copy of " +
                                       std::to_string(*count) + " other file(s); it is never set aside"));
    }
  }

  std::vector<PlanEntry> entries;
  for (RecoveryFile& m : members) {
    auto ledger = db::ledger_entry(*conn_, m.id);
    if (!ledger) return fail(std::move(ledger.error()));
    // Carried through to the set_aside row, which is written with a target again; without this the
    // link held by the present row would be dropped.
    std::optional<std::int64_t> target = *ledger ? (*ledger)->target_file_id : std::nullopt;
    // Must come before the library lookup: a copy planned earlier in this run may have no library
    // row yet, and would otherwise be planned a second time.
    if (auto it = planned_.find(m.id); it != planned_.end()) {
      entries.emplace_back(InRecovery{target, it->second, m.id});
      continue;
    }
    if (*ledger && (*ledger)->outcome == LedgerOutcome::duplicate_of) {
      entries.emplace_back(Finished{{.kind = OutcomeKind::no_copy_needed, .file_id = m.id}});
      continue;
    }
    auto dest = db::library_dest_path(*conn_, m.id);
    if (!dest) return fail(std::move(dest.error()));
    // The slash is part of the test, so "_Recovery/Phone/a.jpg" matches while "_Recovery2/a.jpg"
    // counts as a kept file and is refused below.
    if (*dest && (*dest)->starts_with(std::string(kFolder) + "/")) {
      entries.emplace_back(InRecovery{target, **dest, m.id});
      continue;
    }
    if (*dest) {
      return fail(Error::invalid_input("file " + std::to_string(m.id) + " is in the library as a kept file (" + **dest +
                                       ")"));
    }
    auto entry = prepare_copy(roots, std::move(m), false, target);
    if (!entry) return fail(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// Plans a copy only for a file whose ledger row says merged_into. A file this run has already
// planned answers not_merged, so it never gets a second copy.
Result<PlanEntry> Planner::plan_merged(const guard::WritableRoots& roots, std::int64_t file_id) {
  auto row = db::file_copy_row(*conn_, job_id_, file_id);
  if (!row) return fail(std::move(row.error()));
  std::optional<RecoveryFile> file = std::move(*row);
  if (!file) return fail(not_in_job(file_id, job_id_));
  const PlanEntry not_merged = Finished{{.kind = OutcomeKind::not_merged, .file_id = file_id}};
  if (planned_.contains(file_id)) return not_merged;
  auto ledger = db::ledger_entry(*conn_, file_id);
  if (!ledger) return fail(std::move(ledger.error()));
  if (!*ledger || (*ledger)->outcome != LedgerOutcome::merged_into) return not_merged;
  auto dest = db::library_dest_path(*conn_, file_id);
  if (!dest) return fail(std::move(dest.error()));
  // The library row alone settles the matter. The entry is Finished, so settle writes nothing and
  // the merged_into row stays.
  if (*dest) return PlanEntry(Finished{{.kind = OutcomeKind::already_in_recovery, .path = **dest, .file_id = file_id}});
  return prepare_copy(roots, std::move(*file), true, std::nullopt);
}

Result<PlanEntry> Planner::prepare_copy(const guard::WritableRoots& roots, RecoveryFile file, bool merged,
                                        std::optional<std::int64_t> target_file_id) {
  CopyStep step;
  step.target_file_id = target_file_id;
  step.keep_ledger = merged;
  auto folder = source_folders_.find(file.source_id);
  if (folder != source_folders_.end()) step.source_folder = folder->second;
  // Built before the row is moved into the step on the next line, since it still reads rel_path
  // from it.
  step.source_path = sources::join_rel_path(step.source_folder.value_or(""), file.rel_path);
  step.file = std::move(file);
  // Choosing a name can read the source, when a file of equal size already sits at a candidate
  // path and the BLAKE3 is unknown. An unreadable source can therefore show up here, before any
  // copy is tried.
  if (auto chosen = choose_destination(roots, step); !chosen) {
    if (counts_unreadable(step, chosen.error())) return PlanEntry(Unreadable{chosen.error().text, step.file.id});
    return fail(std::move(chosen.error()));
  }
  return PlanEntry(std::move(step));
}

Status Planner::choose_destination(const guard::WritableRoots& roots, CopyStep& step,
                                   const std::optional<std::string>& skip) {
  const RecoveryFile& file = step.file;
  if (!file.blake3 && !file.light_key) return fail(no_blake3(file.id));
  auto label = source_labels_.find(file.source_id);
  std::optional<std::string_view> member;
  if (!file.zip_entry.empty()) member = file.zip_entry;
  const std::string base =
      std::string(kFolder) + "/" +
      library::mirror_path(label != source_labels_.end() ? label->second : std::string("source"), file.rel_path, member);

  std::optional<std::string> source_digest = file.blake3;  // learned once, only when needed
  // A candidate must be free in three places: this run's reservations, the job's library rows and
  // the disk. With "a.jpg" reserved and "a (2).jpg" holding other content, the third try is taken
  // if nothing holds it.
  for (std::uint32_t n = 1; n <= kMaxCandidates; ++n) {
    std::string candidate = n == 1 ? base : library::numbered_name(base, n);
    auto abs = hashio::join_safe(library_root_, candidate);
    if (!abs) return fail(Error::invalid_data("unsafe recovery path " + candidate));
    // Reservations are compared in NFC, so "é" stored as one code point and as "e" plus a
    // combining accent collide, although their bytes differ. The path itself keeps its original
    // bytes.
    std::string key = safe_name::nfc(candidate);
    if ((skip && candidate == *skip) || reserved_.contains(key)) continue;
    auto taken = db::library_path_taken(*conn_, job_id_, candidate);
    if (!taken) return fail(std::move(taken.error()));
    if (*taken) continue;

    struct stat st {};
    std::optional<std::string> existing;
    // lstat does not follow links, so even a dangling link counts as taken, and the regular-file
    // test below then moves on to the next number.
    if (platform::sys::lstat(abs->c_str(), &st) != 0) {
      if (auto made = guard::create_dir_all(roots, abs->parent_path()); !made) return fail(std::move(made.error()));
      if (auto removed = guard::remove_partial(roots, *abs); !removed) return fail(std::move(removed.error()));
    } else {
      // A copy an earlier run placed but did not record is kept when it is this file.
      if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) != file.size) continue;
      if (!source_digest) {
        auto hashed = library::hash_source_file(request_of(step), slot_);
        if (!hashed) return fail(std::move(hashed.error()));
        source_digest = hashed->blake3;
      }
      // A file here that cannot be read is treated like one with other content: it is left in
      // place and the next name is tried.
      auto there = hashio::hash_file_uncached(*abs, false);
      if (!there || there->blake3 != *source_digest) continue;
      existing = *source_digest;
    }
    // Reached only on success, so a failed search reserves nothing. The name stays reserved for
    // the Planner's lifetime, which covers the gap until record inserts the library row.
    reserved_.insert(std::move(key));
    planned_[file.id] = candidate;
    step.dest_rel = std::move(candidate);
    step.dest_abs = std::move(*abs);
    step.existing_blake3 = std::move(existing);
    return {};
  }
  return fail(Error{ErrorKind::already_exists, "no free name for " + base});
}

Result<RecoveryOutcome> Planner::record(const guard::WritableRoots& roots, CopyStep step, PlaceResult result) {
  while (result.kind == PlaceResult::Kind::exists) {
    // Something took the name on the disk after planning: the copy moves to the next free
    // name, chosen here on the build thread like every other name.
    const std::string taken = step.dest_rel;
    // Also refreshes existing_blake3, so an identical file found at the new name is reused rather
    // than copied. A failure here never yields the exists kind, so the loop ends.
    if (auto chosen = choose_destination(roots, step, taken); !chosen) {
      result = failed_place(step, std::move(chosen.error()));
      break;
    }
    // This retry runs on the recording thread, so it uses its own zip slot and passes no lane
    // lock.
    library::OpenZip fresh;
    result = place_copy(roots, step, fresh, nullptr);
  }
  switch (result.kind) {
    case PlaceResult::Kind::unreadable:
      // Takes the same path as a source found unreadable during planning, so both end in the same
      // ledger row and no library row is written.
      return settle(Unreadable{result.error ? result.error->text : std::string(), step.file.id});
    case PlaceResult::Kind::failed:
    case PlaceResult::Kind::exists: {
      // The build's failure texts name the file they are about.
      Error error = result.error.value_or(Error::other("recovery copy failed"));
      std::optional<std::string_view> member;
      if (!step.file.zip_entry.empty()) member = step.file.zip_entry;
      error.text = library::entry_label(step.source_path.string(), member) + ": " + error.text;
      return fail(std::move(error));
    }
    case PlaceResult::Kind::placed:
      break;
  }
  LU_ASSERT(!result.blake3.empty());
  // A file known only by its light key gets its full digest here, from the copy just placed or the
  // identical one found.
  if (!step.file.blake3) {
    if (auto s = db::record_blake3(*conn_, step.file.id, result.blake3); !s) return fail(std::move(s.error()));
  }
  if (auto s = db::insert_library_file(*conn_, step.file.id, job_id_, step.dest_rel, result.blake3, step.file.size);
      !s) {
    return fail(std::move(s.error()));
  }
  if (!step.keep_ledger) {
    if (auto s = db::set_ledger_outcome(*conn_, job_id_, step.file.id, LedgerOutcome::set_aside, kSetAsideReason,
                                        step.target_file_id, step.dest_rel);
        !s) {
      return fail(std::move(s.error()));
    }
  }
  // A reused copy reports zero bytes written, though its library row was inserted just like that
  // of a new copy.
  return RecoveryOutcome{.kind = result.copied ? OutcomeKind::copied : OutcomeKind::reused,
                         .path = step.dest_rel,
                         .file_id = step.file.id,
                         .bytes_written = result.copied ? result.bytes : 0,
                         .copied = result.copied,
                         .blake3 = result.blake3};
}

// Handles the entries that need no copying. Finished writes nothing, the other two write one
// ledger row each, and a CopyStep falls through to the error at the end because it needs a
// PlaceResult.
Result<RecoveryOutcome> Planner::settle(const PlanEntry& entry) {
  if (const auto* in = std::get_if<InRecovery>(&entry)) {
    if (auto s = db::set_ledger_outcome(*conn_, job_id_, in->file_id, LedgerOutcome::set_aside, kSetAsideReason,
                                        in->target_file_id, in->path);
        !s) {
      return fail(std::move(s.error()));
    }
    return RecoveryOutcome{.kind = OutcomeKind::already_in_recovery, .path = in->path, .file_id = in->file_id};
  }
  if (const auto* bad = std::get_if<Unreadable>(&entry)) {
    if (auto s = db::set_ledger_outcome(*conn_, job_id_, bad->file_id, LedgerOutcome::unreadable,
                                        std::string(kUnreadableReason) + bad->text, std::nullopt, std::nullopt);
        !s) {
      return fail(std::move(s.error()));
    }
    return RecoveryOutcome{.kind = OutcomeKind::unreadable, .file_id = bad->file_id};
  }
  if (const auto* done = std::get_if<Finished>(&entry)) return done->outcome;
  return fail(Error::other("a copy step is recorded by Planner::record"));
}

}  // namespace lu::recovery
