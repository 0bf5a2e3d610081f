#include "core/source/sources_add.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/base/text.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/source/sources.hpp"
#include "core/store/marker.hpp"

namespace lu::sources {

namespace fs = std::filesystem;

std::expected<std::optional<db::SourceKind>, std::string> parse_kind_hint(std::string_view kind) {
  std::string_view trimmed = text::trim_white_space(kind);
  if (trimmed.empty()) return std::optional<db::SourceKind>();
  std::string word;
  for (char c : trimmed) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    word += (c == '-' || c == ' ') ? '_' : c;
  }
  if (word == "takeout" || word == "google_takeout") return db::SourceKind::takeout_zip;
  if (word == "amazon_photos") return db::SourceKind::amazon;
  if (word == "icloud_photos" || word == "i_cloud") return db::SourceKind::icloud;
  if (auto k = db::parse_source_kind(word)) return *k;
  return std::unexpected("Unknown source type: " + std::string(trimmed));
}

namespace {

constexpr const char* kPickAFolder = "Pick a folder or a full path.";
constexpr const char* kOwnWorkFolder = "That folder is Lumbra's own work folder.";

// The file type bits of a path, following links; 0 when it cannot be examined.
mode_t type_of(const fs::path& path) {
  struct stat st {};
  return platform::sys::stat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Whether a resolved path is something a scan can walk: a folder, or a regular file
// stored as a zip.
bool is_folder_or_zip(const fs::path& canonical, db::SourceKind kind) {
  mode_t type = type_of(canonical);
  return type == S_IFDIR || (type == S_IFREG && kind == db::SourceKind::takeout_zip);
}

bool is_takeout(db::SourceKind k) { return k == db::SourceKind::takeout_zip || k == db::SourceKind::takeout_folder; }

// The kind stored for a canonical path: detected when none was named; for a Takeout
// hint, the detected Takeout form or else the file/folder form of the path.
db::SourceKind final_kind(const fs::path& canonical, std::optional<db::SourceKind> hint) {
  if (!hint) return detect_kind(canonical);
  if (!is_takeout(*hint)) return *hint;
  db::SourceKind detected = detect_kind(canonical);
  if (is_takeout(detected)) return detected;
  return type_of(canonical) == S_IFREG ? db::SourceKind::takeout_zip : db::SourceKind::takeout_folder;
}

// True when `path` equals one of the roots or lies inside one, by whole components.
bool in_data_roots(const fs::path& path, const guard::WritableRoots& roots) {
  for (const fs::path& root : roots.roots) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    if (r == root.end()) return true;
  }
  return false;
}

// The rules alone, without the marker.
Admission check_source(const guard::WritableRoots& data_roots, std::string_view path, std::string_view kind_hint) {
  auto hint = parse_kind_hint(kind_hint);
  if (!hint) return std::unexpected(AddRefusal{hint.error()});
  std::string_view trimmed = text::trim_white_space(path);
  if (trimmed.empty() || trimmed.front() != '/') return std::unexpected(AddRefusal{kPickAFolder});
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(std::string(trimmed)), ec);
  if (ec) return std::unexpected(AddRefusal{"Cannot open " + std::string(trimmed) + ": " + ec.message(), ec.value()});
  if (in_data_roots(canonical, data_roots)) return std::unexpected(AddRefusal{kOwnWorkFolder});
  db::SourceKind stored = final_kind(canonical, *hint);
  // A device, a FIFO or a socket would be read as a folder and never end (/dev/zero),
  // and a plain file other than a zip has no photos to walk.
  if (!is_folder_or_zip(canonical, stored)) return std::unexpected(AddRefusal{kPickAFolder});
  return NewSource{stored, std::move(canonical)};
}

}  // namespace

Result<Admission> admit_source(const guard::WritableRoots& data_roots, std::string_view path,
                               std::string_view kind_hint) {
  Admission admitted = check_source(data_roots, path, kind_hint);
  if (!admitted) return admitted;
  auto marked = marker::protect_root(data_roots, data_roots.roots.front(), admitted->path);
  if (!marked) return fail(marked.error());
  return admitted;
}

}  // namespace lu::sources
