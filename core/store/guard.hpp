// The write guard: every file and folder the program creates goes through here. Roots
// name the canonical folders a task may write under; each operation resolves its target,
// refuses anything outside the roots or ending in a symbolic link, and then finishes the
// work relative to folder descriptors opened without following links, so a folder
// swapped for a link after the check cannot carry a write elsewhere. A file lands whole
// under its final name or not at all, and nothing that exists is ever replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/thread_safety.hpp"

namespace lu::guard {

// Folders a task may write under. Copies share the commit lock.
struct WritableRoots {
  // Absolute, canonical, never "/", never empty; in the order given.
  std::vector<std::filesystem::path> roots;
  // When present, serialises the commit step (sync, rename, folder sync) of write_atomic
  // and commit_staged among all holders of copies of these roots. The builders below
  // leave it empty; the library build attaches one when it needs commits serialised.
  // It orders commits and guards no member.
  std::shared_ptr<Mutex> commit_lock;
};

// Permission bits of a root folder that building the roots has to create.
// shared: 0777 before the file-creation mask, for folders that are not the
// application's own. owner_only: 0700, for the folders the application owns (its data,
// log and thumbnail folders, a library) since they hold copies of people's photos.
// Missing parents above the root are always made with 0777; an existing root keeps its bits.
enum class RootPerms { shared, owner_only };

// Roots of one folder. The folder is created with its missing parents, then stored
// canonical. Errors (kind permission-denied): "no writable roots" (absent folder),
// "writable root must be an absolute path without '..': <folder>" (nothing created),
// "a volume root cannot be writable: <canonical>"; file-system errors pass through
// (an existing non-folder at the root's place gives already-exists).
Result<WritableRoots> writable_root(std::optional<std::filesystem::path> folder,
                                    RootPerms perms = RootPerms::shared);
Result<WritableRoots> writable_root_from_str(const std::filesystem::path& folder,
                                             RootPerms perms = RootPerms::shared);

// Roots of a library: the library folder, then its "_Recovery" folder (both created).
Result<WritableRoots> library_writable_roots(const std::filesystem::path& library,
                                             RootPerms perms = RootPerms::shared);

// The resolved path of a target: the canonical form of its nearest existing ancestor
// (the target itself when it exists) followed by its missing names. Refusals (kind
// permission-denied, the target shown as passed): "not an absolute path: ",
// "'..' is not allowed: ", "no existing ancestor: ", "target is a symlink: " (an existing
// target that is a link; links among the ancestors are followed), "outside the writable
// roots: ". Errors reading an existing target or canonicalising pass through.
Result<std::filesystem::path> check_writable(const WritableRoots& roots, const std::filesystem::path& target);

// Makes a folder with all its missing parents (0777 before the mask) under the check
// above and answers its resolved path. An existing non-folder (file, link) on the way
// fails with kind already-exists and "not a folder: <prefix>". A folder made meanwhile
// by another thread or process is accepted.
Result<std::filesystem::path> create_dir_all(const WritableRoots& roots, const std::filesystem::path& folder);

// Writes a new file: "<name>.partial" beside the target is created exclusively, filled,
// synced, and moved onto the target without replacing anything; then the folder is
// synced. Answers the resolved target. Errors: the check's refusals (also for the
// temporary's path, so a link at "<name>.partial" gives "target is a symlink: "), "no file
// name", already-exists for a leftover temporary (left in place) and for an existing
// target (left untouched), file-system errors. Two writers of one target never both
// succeed, even with equal bytes. One exception keeps a retry possible: when a write's
// file landed but its folder sync failed (an error answer), the next write of exactly
// those bytes to that target finds the file in place, syncs the folder again and
// succeeds, once. A failure leaves no temporary behind, except the leftover that made
// the create fail. Thread-safe.
Result<std::filesystem::path> write_atomic(const WritableRoots& roots, const std::filesystem::path& target,
                                           std::span<const std::uint8_t> bytes);
Result<std::filesystem::path> write_atomic(const WritableRoots& roots, const std::filesystem::path& target,
                                           std::string_view text);

// Writes a new file that several writers, threads or processes, may store at the same
// moment. Each writer fills a temporary of its own, "<name>.<pid>-<n>.partial", which it
// holds locked (flock) from its creation until it is gone, so remove_stale_partials can
// tell it from the leftover of a crashed writer. Otherwise as write_atomic: synced,
// moved onto the target without replacing anything, folder synced; a target that
// already holds exactly these bytes is success. Errors: the check's refusals, "no file
// name", already-exists for an existing target that holds other bytes (left untouched),
// file-system errors. The temporary is removed on every path. Thread-safe.
Result<std::filesystem::path> write_atomic_shared(const WritableRoots& roots, const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes);

// Removes from `folder` every regular file whose name ends in ".partial" and that no
// writer holds locked: the temporaries of write_atomic_shared writers that crashed.
// Answers how many were removed (0 for a missing folder). Only for folders that no
// plain write_atomic writes into, since its temporary is not locked. Errors: the
// check's refusals for the folder, and errors opening or listing it.
Result<std::size_t> remove_stale_partials(const WritableRoots& roots, const std::filesystem::path& folder);

// Moves a finished file at from_dir/from onto the name to_dir/to, never over an existing
// file (platform::rename_noreplace_at): the last step of every write of the guard and of
// the library's copies. A name taken before the move, or by the time it happens, fails
// with kind already-exists and nothing moves.
Status commit_rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Moves from to to, never replacing: an existing destination fails with kind
// already-exists; "path contains NUL" (permission-denied) for a path with a NUL byte.
// Not guarded by itself: callers check both paths first.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the leftover "<name>.partial" of a target (the final file's path). True when
// one was removed, false when there was none. "no file name"; "not a partial file: <temp>"
// when something other than a regular file stands there (nothing is removed).
Result<bool> remove_partial(const WritableRoots& roots, const std::filesystem::path& target);

// The resolved path of a scratch entry: its final name must be valid UTF-8 and end in
// ".lu-scratch" with at least one byte before it; else "not a scratch file: <resolved>".
Result<std::filesystem::path> check_scratch(const WritableRoots& roots, const std::filesystem::path& path);

// Removes a scratch file or an empty scratch folder. True when removed, false when
// nothing was there; a folder that still holds entries fails with the system's error;
// a link or other kind of entry is refused with "not a scratch file: <resolved>".
Result<bool> remove_scratch_dir(const WritableRoots& roots, const std::filesystem::path& path);

// Moves a staged scratch copy (written and synced earlier) onto its target without
// replacing, then syncs the target's folder; answers expected_size. A staged entry that
// is not a regular file of exactly expected_size bytes is refused (kind invalid-data)
// with "staged file is not <n> bytes: <resolved staged>". An existing target fails with
// already-exists and both files stay. A failed folder sync is returned although the
// file already stands under its new name.
Result<std::uint64_t> commit_staged(const WritableRoots& roots, const std::filesystem::path& staged,
                                    const std::filesystem::path& target, std::uint64_t expected_size);

}  // namespace lu::guard
