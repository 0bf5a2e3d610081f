/*
 * Walks a source depth first and hands a report of each file, and of each folder it will not
 * enter, to a visitor that can stop the walk. walk_source examines the root: a regular file gets
 * one report, anything else goes to list_folder, which keeps its own stack of folders still to
 * list. With two or more workers the listings come through a ListingCache that prefetch threads
 * fill ahead. The visitor still runs on the walking thread alone, so the order of reports does not
 * depend on the number of workers.
 */
#include "core/source/sources_walk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "core/platform/fs_calls.hpp"
#include "core/base/diag_panic.hpp"
#include "core/source/takeout.hpp"
#include "core/base/text.hpp"

namespace lu::sources {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kDatalessFlag = 0x40000000;

// Folders that operating systems, NAS boxes and photo tools keep for themselves; their
// contents are trash, previews or indexes, never the user's photos. Lower case.
constexpr std::array<std::string_view, 12> kSystemFolders = {
    "@eadir", ".trashes", "__macosx", "#recycle", "@recycle", ".@__thumb", ".fseventsd",
    "$recycle.bin", ".spotlight-v100", ".temporaryitems", ".documentrevisions-v100",
    "system volume information"};

constexpr std::array<std::string_view, 5> kPackageExtensions = {
    "lrlibrary", "aplibrary", "photolibrary", "photoslibrary", "migratedphotolibrary"};

constexpr std::string_view kSystemFolderReason = "system or preview folder (not opened)";

// The ending ".lrdata" is tested apart from the table because the text before it varies, as in
// "Trip Previews.lrdata".
bool is_system_folder(std::string_view name) {
  std::string lower = text::to_lower(name);
  if (lower.ends_with(".lrdata")) return true;
  return std::find(kSystemFolders.begin(), kSystemFolders.end(), lower) != kSystemFolders.end();
}

bool is_package(std::string_view name) {
  std::string ext = extension(name);
  return std::find(kPackageExtensions.begin(), kPackageExtensions.end(), ext) !=
         kPackageExtensions.end();
}

// ".IMG_0001.HEIC.icloud" stands for IMG_0001.HEIC, whose content is in iCloud Drive.
std::optional<std::string_view> icloud_inner_name(std::string_view raw) {
  // Nine bytes is the shortest match: the dot, one byte of name and the seven of ".icloud", so
  // ".a.icloud" gives "a". The answer is a view into `raw` and lives no longer than it.
  if (raw.size() < 9 || raw.front() != '.' || !raw.ends_with(".icloud")) return std::nullopt;
  return raw.substr(1, raw.size() - 1 - 7);
}

// A folder found but not yet listed. `rel` is empty for the root, so relative paths below it start
// without a slash.
struct Pending {
  fs::path path;
  std::string rel;
};

// Builds the report of one listed entry; answers nullopt for a folder to enter.
std::optional<WalkEntry> entry_report(const EntryMeta& m, fs::path path, std::string rel,
                                      const PlaceholderTest& test, const UnopenedFolders& unopened) {
  WalkEntry w;
  w.path = std::move(path);
  w.rel_path = std::move(rel);
  std::string name = lossy_utf8(m.name);
  // Tested first because a failed status fills in only the error and the name; the other fields
  // still hold their defaults.
  if (m.kind == EntryMeta::status_error) {
    w.ext = extension(name);
    w.cls = FileClass::failed("stat failed: " + m.error.text);
    return w;
  }
  w.mtime = m.mtime;
  if (m.is_symlink) {
    w.ext = extension(name);
    w.cls = FileClass::skipped("symlink (not followed)");
    return w;
  }
  if (m.is_dir) {
    // The unopened folders are matched by device and inode, so one is recognised under whatever
    // path the walk reaches it.
    if (unopened.contains(m) || is_system_folder(name)) {
      w.cls = FileClass::skipped(std::string(kSystemFolderReason));
      return w;
    }
    if (is_package(name)) {
      w.cls = FileClass::of(FileClass::Kind::package);
      return w;
    }
    // The caller queues this folder, which gets no report of its own unless listing it fails
    // later.
    return std::nullopt;
  }
  w.size = m.size;
  if (m.kind != EntryMeta::regular) {
    // A pipe, socket or device named like a photo would block or misbehave when a
    // worker opens it; it is no photo, so it is never opened at all.
    w.ext = extension(name);
    w.cls = FileClass::skipped("not a regular file (not opened)");
    return w;
  }
  // Hard links to one file carry the same pair, though their paths differ.
  w.identity = std::pair{m.device, m.inode};
  // The extension comes from the inner name, so ".IMG_0001.HEIC.icloud" is reported as "heic", not
  // "icloud". An empty `test` is allowed and leaves this name check as the only sign of a
  // placeholder.
  if (auto inner = icloud_inner_name(m.name)) {
    w.ext = extension(lossy_utf8(*inner));
    w.cls = FileClass::of(FileClass::Kind::placeholder);
  } else if (test && test(w.path, m)) {
    w.ext = extension(name);
    w.cls = FileClass::of(FileClass::Kind::placeholder);
  } else {
    // Only the path below the root is asked about, so folder names above the root have no say in
    // whether a ".json" file is a sidecar.
    bool inside = takeout::album_of_path(w.rel_path).has_value();
    w.ext = extension(name);
    w.cls = classify_name(name, inside);
  }
  return w;
}

WalkEntry folder_error(const Pending& f, const Error& e) {
  WalkEntry w;
  w.path = f.path;
  w.rel_path = f.rel;
  w.cls = FileClass::failed("cannot list folder: " + e.text);
  return w;
}

Status report_root_file(const fs::path& root, const struct stat& st, const WalkVisitor& visitor) {
  WalkEntry w;
  std::string name = lossy_utf8(root.filename().native());
  w.ext = extension(name);
  // A zip given as the root is opened whatever its name: "photos.zip" is a takeout_zip here, while
  // classify_name would skip it.
  w.cls = w.ext == "zip" ? FileClass::of(FileClass::Kind::takeout_zip) : classify_name(name, false);
  w.identity = std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  // Measured from the parent folder, since measuring from the root itself would give an empty
  // text: "/a/b.zip" gives "b.zip".
  w.rel_path = relative_path(root.parent_path(), root);
  w.path = root;
  w.size = static_cast<std::uint64_t>(st.st_size);
  w.mtime = unix_seconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  visitor(std::move(w));  // one report: the answer has nothing left to stop
  return {};
}

void walk_with_prefetch(const fs::path& root, const PlaceholderTest& test, unsigned workers,
                        const WalkVisitor& visitor, const UnopenedFolders& unopened) {
  ListingCache cache;
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    auto t = diag::spawn_worker([&cache] { cache.run_worker(); });
    if (!t) break;  // fewer workers: the walk lists whatever no worker has taken
    threads.push_back(std::move(*t));
  }
  // Stops and joins the workers whether list_folder returns or throws. stop() must come before the
  // joins, or workers waiting for folders would never leave. The guard is declared after the cache
  // and the threads, so it is destroyed first, while both still exist.
  struct StopAndJoin {
    ListingCache& cache;
    std::vector<std::thread>& threads;
    ~StopAndJoin() {
      cache.stop();
      for (auto& t : threads) t.join();
    }
  } guard{cache, threads};
  list_folder(
      root, test, [&cache](const fs::path& f) { return cache.get_or_list(f); },
      [&cache](const std::vector<fs::path>& fs) { cache.enqueue(fs); }, visitor, unopened);
}

}  // namespace

// Looks at the flags alone and needs no disk access; with `flags` at 0, as list_entries leaves it,
// the answer is false.
bool is_dataless(const fs::path&, const EntryMeta& meta) { return (meta.flags & kDatalessFlag) != 0; }

// stat follows links, so a link to a folder stands for its target. A path that does not resolve,
// or is no folder, is left out without an error.
UnopenedFolders UnopenedFolders::of(std::span<const fs::path> folders) {
  UnopenedFolders out;
  for (const auto& f : folders) {
    struct stat st;
    if (platform::sys::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      out.ids.emplace_back(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
  }
  return out;
}

bool UnopenedFolders::contains(const EntryMeta& m) const {
  return std::find(ids.begin(), ids.end(), std::pair{m.device, m.inode}) != ids.end();
}

// "/a//./b/" gives "/", "a", "b", and "./a" gives ".", "a"; ".." is kept as it stands. The parts
// are views into `p`, so its text must outlive them.
std::vector<std::string_view> split_components(std::string_view p) {
  std::vector<std::string_view> out;
  if (p.starts_with('/')) out.push_back("/");
  bool first = true;
  while (!p.empty()) {
    auto slash = p.find('/');
    std::string_view c = p.substr(0, slash);
    p = slash == std::string_view::npos ? std::string_view{} : p.substr(slash + 1);
    if (c.empty()) continue;
    if (c == "." && !(first && out.empty())) continue;  // only a leading "." counts
    out.push_back(c);
    first = false;
  }
  return out;
}

// Compares whole components: below root "/a/b", "/a/b/c/d.jpg" gives "c/d.jpg", while "/a/bc" is
// not taken as inside. A path equal to the root gives an empty text.
std::string relative_path(const fs::path& root, const fs::path& path) {
  auto rc = split_components(root.native());
  auto pc = split_components(path.native());
  std::size_t start = 0;
  if (rc.size() <= pc.size() && std::equal(rc.begin(), rc.end(), pc.begin())) start = rc.size();
  std::string out;
  for (std::size_t i = start; i < pc.size(); ++i) {
    if (i > start) out += '/';
    out += pc[i];
  }
  return out;
}

// Uses a stack of its own instead of recursion, so a deep tree cannot exhaust the call stack.
// Files of a folder are reported before anything inside its subfolders. `unopened` is checked
// against entries only, not against the root.
void list_folder(const fs::path& root, const PlaceholderTest& test, const ListOp& list,
                 const EnqueueOp& enqueue, const WalkVisitor& visitor,
                 const UnopenedFolders& unopened) {
  std::vector<Pending> pending{{root, std::string()}};
  while (!pending.empty()) {
    Pending folder = std::move(pending.back());
    pending.pop_back();
    Listing listing = list(folder.path);
    if (!listing) {
      // A folder that cannot be listed costs one error report, and the walk goes on with the next
      // one unless the visitor answers true.
      if (visitor(folder_error(folder, listing.error()))) return;
      continue;
    }
    std::vector<EntryMeta>& entries = *listing;
    // Sorting by raw bytes makes the order independent of the file system; "B.jpg" comes before
    // "a.jpg".
    std::sort(entries.begin(), entries.end(),
              [](const EntryMeta& a, const EntryMeta& b) { return a.name < b.name; });
    std::vector<Pending> subfolders;
    for (const EntryMeta& m : entries) {
      fs::path path = folder.path / m.name;
      std::string rel = folder.rel.empty() ? m.name : folder.rel + '/' + m.name;
      auto report = entry_report(m, path, rel, test, unopened);
      if (!report) {
        subfolders.push_back({std::move(path), std::move(rel)});
        continue;
      }
      if (visitor(std::move(*report))) return;
    }
    // The stack is popped from the back, so subfolders a, b, c go on as c, b, a and a is walked
    // next. The prefetch workers also take the newest first, so they start with the folder needed
    // soonest.
    std::reverse(subfolders.begin(), subfolders.end());
    std::vector<fs::path> paths;
    paths.reserve(subfolders.size());
    // Copied before the loop below moves the paths out of `subfolders`.
    for (const auto& s : subfolders) paths.push_back(s.path);
    enqueue(paths);
    for (auto& s : subfolders) pending.push_back(std::move(s));
  }
}

Status walk_source(const fs::path& root, const PlaceholderTest& test, unsigned workers,
                   const WalkVisitor& visitor, const UnopenedFolders& unopened) {
  struct stat st;
  // Only a root that cannot be examined makes the answer an error; a root folder that cannot be
  // listed reaches the visitor as an error entry. A root that is a link is not a regular file
  // here, so it goes on to be listed, where opening it follows the link.
  if (platform::sys::lstat(root.c_str(), &st) != 0) return fail_errno(errno);
  if (S_ISREG(st.st_mode)) return report_root_file(root, st, visitor);
  if (workers < 2)
    list_folder(root, test, list_and_pace, [](const std::vector<fs::path>&) {}, visitor, unopened);
  else
    walk_with_prefetch(root, test, workers, visitor, unopened);
  return {};
}

}  // namespace lu::sources
