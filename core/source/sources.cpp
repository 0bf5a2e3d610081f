/*
 * Guesses what kind of source a path is, labels the sources of a job, and joins a root with a
 * relative path. The guess goes from firm evidence to weak: zips and Takeout folders, then service
 * names in the path and its entries, then mount points, with a plain folder as the fallback. A
 * path that cannot be listed or examined only yields less evidence, not an error. Labelling
 * depends on row order, because earlier sources claim names first.
 */
#include "core/source/sources.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

#include "core/platform/fs_calls.hpp"
#include "core/store/safe_name.hpp"
#include "core/platform/mounts.hpp"
#include "core/base/text.hpp"

namespace lu::sources {

namespace fs = std::filesystem;

namespace {

// "Amazon_Photos" and "amazon-photos" both become "amazon photos", so the word tests need only one
// spelling.
std::string word_of(std::string_view component) {
  std::string w = text::to_lower(lossy_utf8(component));
  std::replace(w.begin(), w.end(), '_', ' ');
  std::replace(w.begin(), w.end(), '-', ' ');
  return w;
}

// Raw names of the folder's entries ("." and ".." excluded); empty when it cannot be
// listed. Opened non-blocking so a pipe given as a source never hangs the guess.
std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> out;
  int fd = platform::sys::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return out;
  DIR* dir = platform::sys::fdopendir(fd);
  if (!dir) {
    // fdopendir takes over the descriptor only when it succeeds, so here it must be closed by
    // hand; after success closedir does it.
    platform::sys::close(fd);
    return out;
  }
  while (const dirent* e = platform::sys::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  platform::sys::closedir(dir);
  return out;
}

// stat follows symbolic links, so a link to a regular file passes; a path that cannot be examined
// gives false.
bool is_regular(const fs::path& p) {
  struct stat st;
  return platform::sys::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const fs::path& p) {
  struct stat st;
  return platform::sys::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_ordinary(std::string_view c) { return c != "/" && c != "." && c != ".."; }

std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (auto p : parts) {
    // The check on the last character avoids a double slash after the root: "/", "media", "x"
    // becomes "/media/x".
    if (!out.empty() && out.back() != '/') out += '/';
    out += p;
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lo(x) == lo(y);
         });
}

// Path words and entry names are tested differently: a bare "amazon" counts as a folder on the
// path, but not as an entry inside the source, where the longer prefix is needed.
bool amazon_words(const std::vector<std::string>& words, const std::vector<std::string>& names) {
  for (const auto& w : words)
    if (w == "amazon" || w == "amazonphotos" || w.starts_with("amazon photos") ||
        w.starts_with("amazon drive"))
      return true;
  return std::any_of(names.begin(), names.end(), [](const std::string& n) {
    return n.starts_with("amazon photos") || n.starts_with("amazon drive");
  });
}

// On the path "icloud" may stand anywhere within a component; an entry must start with "icloud
// photos" or be exactly "photo details.csv".
bool icloud_words(const std::vector<std::string>& words, const std::vector<std::string>& names) {
  for (const auto& w : words)
    if (w.find("icloud") != std::string::npos || w == "mobile documents" ||
        w == "photo details.csv" || w.starts_with("photos details"))
      return true;
  return std::any_of(names.begin(), names.end(), [](const std::string& n) {
    return n.starts_with("icloud photos") || n == "photo details.csv";
  });
}

// Removable disks appear as mount points (under /media, /run/media, /mnt or elsewhere);
// a path that is one, other than "/", is a whole disk. Compared as given and resolved.
bool is_mount_point(const fs::path& path) {
  std::vector<std::string> candidates{joined(split_components(path.native()))};
  // With a null buffer realpath allocates the result, which must be freed. It fails for a path
  // that does not exist, and then only the spelling as given is compared.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    candidates.emplace_back(real);
    std::free(real);
  }
  for (const auto& m : platform::read_mounts()) {
    if (m.mount_point == "/") continue;
    if (std::find(candidates.begin(), candidates.end(), m.mount_point) != candidates.end())
      return true;
  }
  return false;
}

bool is_disk(const fs::path& path) {
  auto parts = split_components(path.native());
  // The root is accepted here because is_mount_point skips "/"; an empty path counts as a disk
  // too.
  if (parts.empty() || parts.back() == "/") return true;
  return is_mount_point(path);
}

}  // namespace

std::vector<std::string> path_words(const fs::path& path) {
  std::vector<std::string> out;
  for (auto c : split_components(path.native())) out.push_back(word_of(c));
  return out;
}

std::vector<std::string> entry_words(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& n : entry_names(folder)) out.push_back(word_of(n));
  return out;
}

db::SourceKind detect_kind(const fs::path& path) {
  using K = db::SourceKind;
  // The file test keeps a folder whose name ends in ".zip" from being taken for an archive.
  if (is_regular(path) && text::to_lower(lossy_utf8(path.native())).ends_with(".zip"))
    return K::takeout_zip;
  // One listing serves both the Takeout zip test and the name words.
  std::vector<std::string> names = entry_names(path);
  // One matching entry settles the kind for the whole folder, even when an unpacked Takeout folder
  // lies beside it.
  for (const auto& n : names)
    if (classify_name(lossy_utf8(n), false).kind == FileClass::Kind::takeout_zip) return K::takeout_zip;
  if (is_folder(path / "Takeout")) return K::takeout_folder;
  auto parts = split_components(path.native());
  // Covers a path that is the Takeout folder itself and not its parent.
  if (!parts.empty() && is_ordinary(parts.back()) && iequals_ascii(parts.back(), "takeout"))
    return K::takeout_folder;

  std::vector<std::string> words = path_words(path);
  std::vector<std::string> name_words;
  for (const auto& n : names) name_words.push_back(word_of(n));
  // The order decides mixed cases: a path matching both services is amazon, and a mounted disk
  // with such names gets the service's kind, not disk.
  if (amazon_words(words, name_words)) return K::amazon;
  if (icloud_words(words, name_words)) return K::icloud;
  if (is_disk(path)) return K::disk;
  return K::folder;
}

Result<std::map<std::int64_t, std::string>> source_labels(db::Connection& conn, std::int64_t job_id) {
  return source_labels(conn, job_id, [](const db::SourceRow& src) { return db::source_folder(src.path); });
}

Result<std::map<std::int64_t, std::string>> source_labels(db::Connection& conn, std::int64_t job_id,
                                                          const SourceFolderOf& folder_of) {
  auto rows = db::list_sources(conn, job_id);
  if (!rows) return fail(rows.error());
  std::set<std::string> used;                      // labels in lower case
  std::map<std::string, std::string> by_folder;    // folder (normalised) -> label
  std::map<std::int64_t, std::string> result;
  for (const auto& src : *rows) {
    std::string folder = folder_of(src);
    auto parts = split_components(folder);
    std::string key = joined(parts);
    // Sources with the same folder share one label, so this lookup must come before a new name is
    // claimed; otherwise the second would become "name (2)".
    if (auto it = by_folder.find(key); it != by_folder.end()) {
      result[src.id] = it->second;
      continue;
    }
    std::string base;
    if (!parts.empty() && is_ordinary(parts.back())) base = safe_name::sanitize(lossy_utf8(parts.back()));
    // The root, "." and ".." offer no usable name, and sanitizing can leave nothing, so both cases
    // fall back to a fixed word.
    if (base.empty()) base = "source";
    std::string label = base;
    // Names are compared in lower case, so folders "Photos" and "photos" get "Photos" and "photos
    // (2)", which stay distinct even where case is ignored. The loop goes on until a number is
    // free, since a folder may really be called "photos (2)".
    for (std::uint64_t n = 2; used.contains(text::to_lower(label)); ++n)
      label = base + " (" + std::to_string(n) + ")";
    used.insert(text::to_lower(label));
    by_folder.emplace(std::move(key), label);
    result[src.id] = std::move(label);
  }
  return result;
}

fs::path join_rel_path(const fs::path& root, std::string_view rel) {
  std::string out = root.native();
  while (!rel.empty()) {
    auto slash = rel.find('/');
    std::string_view part = rel.substr(0, slash);
    rel = slash == std::string_view::npos ? std::string_view{} : rel.substr(slash + 1);
    // Empty and "." parts are dropped, so "/a" with "/b//./c" gives "/a/b/c"; a leading slash does
    // not replace the root as the path type's own operator would. Joining raw bytes keeps names
    // that are not valid UTF-8 intact.
    if (part.empty() || part == ".") continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return fs::path(std::move(out));
}

}  // namespace lu::sources
