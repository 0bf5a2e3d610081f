/*
 * Decides which folder a backup may use and proposes one for a chosen target. check_target
 * resolves the path, then compares it with the mounted volumes, the library and each source,
 * stopping at the first refusal. propose_folder only suggests and refuses nothing, so its answer
 * still has to go through check_target. Both rely on is_volume_root, which expects a path that is
 * already resolved.
 */
#include "core/proof/backup_target.hpp"

#include <sys/stat.h>

#include <optional>

#include "core/build/apply_run.hpp"
#include "core/build/apply_target.hpp"
#include "core/build/manifest.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/platform/mounts.hpp"
#include "core/store/db.hpp"
#include "core/store/marker.hpp"

namespace lu::backup {
namespace fs = std::filesystem;

namespace {

namespace sys = platform::sys;

// Falls back to the path as given when it does not resolve, for example when a source's disk is
// not mounted, so the containment tests still have something to compare.
fs::path canonical_or_stored(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// A failed stat answers false, so a missing path counts the same as one of another type.
bool is_kind(const fs::path& p, mode_t kind) {
  struct stat st {};
  return sys::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Whether the folder holds the marker of a backup.
bool has_backup_marker(const fs::path& folder) {
  // O_NONBLOCK keeps the open from hanging if the name belongs to a pipe with no writer.
  int fd = sys::open((folder / marker::kMarkerName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  platform::Fd owned(fd);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = sys::read(fd, buf, sizeof buf);
    // A read error counts as no marker. So does a text longer than 65536 bytes, which stops the
    // loop from reading a huge file whole.
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > (1u << 16)) return false;  // no marker is that long
  }
  auto parsed = marker::parse_marker(text);
  return parsed && parsed->app == "lumbra" && parsed->role == marker::role_text(marker::MarkerRole::backup);
}

}  // namespace

Error refusal_error(std::string_view code) { return Error::invalid_input(std::string(code)); }

Result<fs::path> library_for_backup(sqlite::Connection& conn, std::int64_t job_id) {
  auto library = apply::library_path(conn, job_id);
  if (!library) return fail(std::move(library.error()));
  // The outer result carries a database error, the inner optional is empty when no library is
  // chosen; they need separate tests.
  if (!*library) return fail(refusal_error(kNoLibrary));
  fs::path folder(**library);
  if (!is_kind(folder / manifest::kSha256, S_IFREG)) return fail(refusal_error(kLibraryNotFinished));
  return canonical_or_stored(folder);
}

bool is_volume_root(const fs::path& resolved) {
  // A path without names is "/", a volume's top even if the mount list is empty.
  if (platform::path_names(resolved).empty()) return true;
  for (const platform::MountEntry& m : platform::read_mounts()) {
    if (platform::path_names(m.mount_point) == platform::path_names(resolved)) return true;
  }
  return false;
}

SameVolume same_volume(const fs::path& a, const fs::path& b) {
  auto ra = apply::resolve_target(a);
  auto rb = apply::resolve_target(b);
  if (!ra || !rb) return SameVolume::unknown;
  struct stat sa {}, sb {};
  // The ancestors are compared because the paths themselves may not exist yet and then have no
  // device number.
  if (sys::stat(ra->second.c_str(), &sa) != 0 || sys::stat(rb->second.c_str(), &sb) != 0) return SameVolume::unknown;
  return sa.st_dev == sb.st_dev ? SameVolume::yes : SameVolume::no;
}

std::expected<fs::path, std::string> check_target(sqlite::Connection& conn, std::int64_t job_id,
                                                  std::string_view path) {
  auto refuse = [](std::string_view code) { return std::unexpected(std::string(code)); };
  if (path.empty() || path.front() != '/') return refuse(kNotAbsolute);
  for (const std::string& name : platform::path_names(fs::path(std::string(path)))) {
    // Any ".." is refused with the same code as a relative path: "/mnt/a/../b" fails although it
    // starts with a slash.
    if (name == "..") return refuse(kNotAbsolute);
  }
  auto resolved = apply::resolve_target(fs::path(std::string(path)));
  if (!resolved) return refuse(kNotWritable);
  const auto& [target, ancestor] = *resolved;
  // Every mounted volume's top folder, not only "/": an empty disk chosen as the target
  // was otherwise judged fine for a backup spread over the disk's top; the proposal
  // steps into "<library name> Backup" on it instead.
  if (is_volume_root(target)) return refuse(kVolumeRoot);

  auto stored = apply::library_path(conn, job_id);
  if (!stored) return std::unexpected(stored.error().text);
  if (!*stored) return refuse(kNoLibrary);
  // The target is resolved already, so the library must be too; otherwise a symbolic link in its
  // stored path could hide that one lies within the other.
  fs::path library = canonical_or_stored(fs::path(**stored));
  if (apply::path_within(target, library)) return refuse(kInsideLibrary);
  if (apply::path_within(library, target)) return refuse(kContainsLibrary);

  auto sources = db::list_sources(conn, job_id);
  if (!sources) return std::unexpected(sources.error().text);
  for (const db::SourceRow& s : *sources) {
    fs::path folder = canonical_or_stored(fs::path(s.path));
    // Both directions are tested for each source, as for the library: a backup may neither lie in
    // a source nor hold one.
    if (apply::path_within(target, folder)) return refuse(kInsideSource);
    if (apply::path_within(folder, target)) return refuse(kContainsSource);
  }

  struct stat st {};
  // A target that does not exist passes here; the next test then judges the ancestor it would be
  // made under.
  if (sys::stat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return refuse(kNotAFolder);
  if (!is_kind(ancestor, S_IFDIR) || !apply::is_writable(ancestor)) return refuse(kNotWritable);
  // Only a definite yes refuses; an unknown answer lets the folder through.
  if (same_volume(ancestor, library) == SameVolume::yes) return refuse(kSameVolume);
  return target;
}

fs::path propose_folder(const fs::path& library, const fs::path& target) {
  auto inside = [&] {
    std::vector<std::string> names = platform::path_names(library);
    // A library at "/data/Photos" gives "Photos Backup"; a path with no names or ending in ".."
    // gives "Photo Library Backup".
    std::string name = names.empty() || names.back() == ".." ? std::string(kDefaultLibraryName) : names.back();
    return target / (lossy_utf8(name) + " Backup");
  };
  auto resolved = apply::resolve_target(target);
  // Must precede the tests below, because the top of an empty disk would otherwise be returned as
  // an empty folder and then refused by check_target.
  if (resolved && is_volume_root(resolved->first)) return inside();
  if (is_kind(target / manifest::kSha256, S_IFREG)) return target;
  if (has_backup_marker(target)) return target;
  struct stat st {};
  if (sys::stat(target.c_str(), &st) != 0) return target;
  if (S_ISDIR(st.st_mode)) {
    auto names = platform::list_names(target);
    // A folder that has entries, or whose listing failed, falls through to the subfolder.
    if (names && names->empty()) return target;
  }
  return inside();
}

}  // namespace lu::backup
