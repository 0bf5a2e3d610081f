#include "src/commands/sources.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/store/db_source_rows.hpp"
#include "core/store/marker.hpp"
#include "core/source/sources.hpp"
#include "core/base/text.hpp"

namespace lu::app::commands {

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

// Whether a resolved path is something a scan can walk: a folder, or a regular file
// stored as a zip.
bool is_folder_or_zip(const fs::path& canonical, db::SourceKind kind) {
  std::error_code ec;
  auto status = fs::status(canonical, ec);
  if (ec) return false;
  if (fs::is_directory(status)) return true;
  return fs::is_regular_file(status) && kind == db::SourceKind::takeout_zip;
}

bool is_takeout(db::SourceKind k) { return k == db::SourceKind::takeout_zip || k == db::SourceKind::takeout_folder; }

// The kind stored for a canonical path: detected when none was named; for a Takeout
// hint, the detected Takeout form or else the file/folder form of the path.
db::SourceKind final_kind(const fs::path& canonical, std::optional<db::SourceKind> hint) {
  if (!hint) return sources::detect_kind(canonical);
  if (!is_takeout(*hint)) return *hint;
  db::SourceKind detected = sources::detect_kind(canonical);
  if (is_takeout(detected)) return detected;
  std::error_code ec;
  return fs::is_regular_file(canonical, ec) ? db::SourceKind::takeout_zip : db::SourceKind::takeout_folder;
}

// True when `path` equals one of the roots or lies inside one, by whole components.
bool in_data_roots(const fs::path& path, const guard::WritableRoots& roots) {
  for (const fs::path& root : roots.roots) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    if (r == root.end()) return true;
  }
  return false;
}

Result<Json> entry_of(db::Connection& conn, std::int64_t job, const db::SourceRow& s) {
  auto counts = db::source_counts(conn, job, s.id);
  if (!counts) return fail(counts.error());
  return Json{{"id", s.id},
              {"path", lossy_utf8(s.path)},
              {"kind", db::source_kind_word(s.kind)},
              {"read_only", counts->read_only},
              {"placeholders", counts->placeholders},
              {"packages", counts->packages},
              {"files", counts->files}};
}

}  // namespace

std::expected<Json, CommandError> source_entries(AppState& state) {
  auto conn = lock_db(state);
  if (!conn) return std::unexpected(conn.error());
  auto sources = db::list_sources(**conn, state.job_id);
  if (!sources) return std::unexpected(error_text(sources.error()));
  Json list = Json::array();
  for (const auto& s : *sources) {
    auto entry = entry_of(**conn, state.job_id, s);
    if (!entry) return std::unexpected(error_text(entry.error()));
    list.push_back(std::move(*entry));
  }
  return list;
}

CommandResult add_source(Call& call) {
  const std::string& path = call.args.get<std::string>("path");
  if (auto text = check_path_text(path); !text) return std::unexpected(text.error());
  auto hint = parse_kind_hint(call.args.get_optional<std::string>("kind").value_or(""));
  if (!hint) return std::unexpected(hint.error());
  std::string_view trimmed = text::trim_white_space(path);
  if (trimmed.empty() || trimmed.front() != '/') return std::unexpected(std::string("Pick a folder or a full path."));
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(std::string(trimmed)), ec);
  if (ec) {
    return std::unexpected(CommandError(CommandError::code_of_errno(ec.value()),
                                        "Cannot open " + std::string(trimmed) + ": " + ec.message()));
  }
  AppState& state = call.state;
  if (in_data_roots(canonical, state.data_roots)) return std::unexpected(std::string("That folder is Lumbra's own work folder."));
  db::SourceKind stored = final_kind(canonical, *hint);
  // A device, a FIFO or a socket would be read as a folder and never end (/dev/zero),
  // and a plain file other than a zip has no photos to walk.
  if (!is_folder_or_zip(canonical, stored)) return std::unexpected(std::string("Pick a folder or a full path."));
  auto marked = marker::protect_root(state.data_roots, state.data_roots.roots.front(), canonical);
  if (!marked) return std::unexpected(error_text(marked.error()));
  {
    auto conn = lock_db(state);
    if (!conn) return std::unexpected(conn.error());
    // The stored path keeps the bytes of the folder's name, as every other stored path
    // does; lists and messages show it as text.
    if (auto inserted = db::insert_source(**conn, state.job_id, stored, canonical); !inserted) {
      return std::unexpected(error_text(inserted.error()));
    }
  }
  return source_entries(state);
}

CommandResult list_sources(Call& call) { return source_entries(call.state); }

}  // namespace lu::app::commands
