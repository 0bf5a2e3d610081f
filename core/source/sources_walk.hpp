// Source walking: every entry below a source root reported once, depth-first in pre-order
// with each folder's entries in raw byte order, already classed (media, sidecar, Takeout
// zip, placeholder, package, skipped with its reason, or error). Symbolic links are never
// followed below the root; system, preview and Lumbra's own data folders and photo-library
// packages are never opened; no file is ever opened or read. The report order does not
// depend on the number of listing prefetch workers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/source/sources_classify.hpp"
#include "core/base/error.hpp"
#include "core/source/sources_listing.hpp"

namespace lu::sources {

// One report to the visitor, which owns it.
struct WalkEntry {
  // (device, inode): only for a regular file (not a folder, not a link).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
  // Relative to the root, "/"-joined raw names: bytes as the file system gave them (not
  // always UTF-8), so the file can be opened again from its stored path and two names
  // that differ only in invalid bytes stay two entries. Show it with lossy_utf8.
  std::string rel_path;
  std::filesystem::path path;    // root joined with the raw names
  std::string ext;               // extension(name) of the name as text; "" where not stated otherwise
  FileClass cls;                 // what the entry is; cls.reason is the skip reason or error
  std::uint64_t size = 0;        // files only; 0 for folders, links and errors
  std::int64_t mtime = 0;        // 0 for errors

  const std::string& reason() const { return cls.reason; }
};

// Asked for listed files that are not obviously placeholders: is the content elsewhere?
// An empty function answers false.
using PlaceholderTest = std::function<bool(const std::filesystem::path&, const EntryMeta&)>;
// Called with each entry on the walking thread; answers true to stop the whole walk.
using WalkVisitor = std::function<bool(WalkEntry&&)>;
// The listing and enqueue operations of list_folder.
using ListOp = std::function<Listing(const std::filesystem::path&)>;
using EnqueueOp = std::function<void(const std::vector<std::filesystem::path>&)>;

// The scan's placeholder test: the entry's flags carry the dataless flag (0x40000000).
// File systems on this platform have no such flag, so it answers false for real entries.
bool is_dataless(const std::filesystem::path& path, const EntryMeta& meta);

// Folders that a walk must not open wherever they appear (compared by device and inode,
// so a path through a link still matches). Folders that do not exist are left out.
struct UnopenedFolders {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ids;
  static UnopenedFolders of(std::span<const std::filesystem::path> folders);
  bool contains(const EntryMeta& m) const;
};

// Walks the source at `root` with `workers` listing prefetch threads (0 and 1: listing on
// the calling thread only), reporting every entry to `visitor` on the calling thread.
// A root that is a regular file is reported once (a ".zip" as takeout_zip). Any other
// root is walked as a folder, through a link when the root is one. Folders in `unopened`
// (the caller's own folders, such as the application's data folder) are reported as
// system folders and not opened. Answers the I/O error of reading the root's own status
// (nothing is reported then); every other failure is reported as an error entry.
Status walk_source(const std::filesystem::path& root, const PlaceholderTest& test,
                   unsigned workers, const WalkVisitor& visitor, const UnopenedFolders& unopened = {});

// The walk below `root` with the given listing and enqueue operations (see walk_source).
void list_folder(const std::filesystem::path& root, const PlaceholderTest& test, const ListOp& list,
                 const EnqueueOp& enqueue, const WalkVisitor& visitor,
                 const UnopenedFolders& unopened = {});

// `path` relative to `root` by whole components, each kept as raw bytes, joined with "/";
// the whole path when it does not lie below the root; "" for the root itself.
std::string relative_path(const std::filesystem::path& root, const std::filesystem::path& path);

// The components of a path as a path library sees them: "/" first for an absolute path,
// then the names; doubled and trailing "/" and inner "." components are dropped (a
// leading "." is kept). Views into `path`.
std::vector<std::string_view> split_components(std::string_view path);

}  // namespace lu::sources
