/*
 * Takes apart the names of a Takeout export with fixed lists of lower-case names and regular
 * expressions. album_of_path finds the album folder in a path, and album_value drops a folder that
 * is_year_folder recognizes. unedited_name and the two duplicate-index splitters cut a marker out
 * of a name and join what is left, the splitters through split_with.
 */
#include "core/source/takeout.hpp"

#include <array>

#include "core/base/regex.hpp"
#include "core/base/text.hpp"

namespace lu::takeout {

namespace {

// Folds A to Z alone; other bytes, such as those of UTF-8 letters, must be identical.
bool equals_ascii_caseless(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_photos_root(std::string_view component) {
  // Entries must be lower-case, as they are compared with the lower-cased component.
  static constexpr std::array<std::string_view, 6> kRoots = {
      "google photos", "google foto", "google fotos", "google fotoğraflar", "google 相册",
      "google フォト"};
  std::string lower = text::to_lower(component);
  for (auto root : kRoots) if (root == lower) return true;
  return false;
}

// Expects group 1 to be the base and group 2 the digits. Pass has_ext only with a pattern whose
// group 3, the extension, takes part in each match, since it is dereferenced unchecked.
DupIndex split_with(const regex::Regex& pattern, std::string_view name, bool has_ext) {
  auto m = pattern.find(name);
  if (!m) return DupIndex{std::string(name), std::nullopt};
  std::string base(*m->group(1));
  if (has_ext) base += *m->group(3);
  return DupIndex{std::move(base), text::parse_u32(*m->group(2))};
}

}  // namespace

std::optional<std::pair<std::string, std::string>> album_of_path(std::string_view path) {
  auto parts = text::path_components(path);
  const std::size_t n = parts.size();
  for (std::size_t j = 0; j + 1 < n; ++j) {
    if (!equals_ascii_caseless(parts[j], "takeout") || !is_photos_root(parts[j + 1])) continue;
    if (n == j + 2) return std::nullopt;
    // "Takeout/Google Photos/Trip/a.jpg" has n = 4 and j = 0, so 4 > 3 and the album is "Trip".
    // Without the "Trip" folder n is 3 and the album stays empty.
    std::string album = n > j + 3 ? std::string(parts[j + 2]) : std::string();
    return std::make_pair(std::move(album), std::string(parts[n - 1]));
  }
  return std::nullopt;
}

bool is_album_metadata_name(std::string_view file_name) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "metadata.json",      "metadati.json",     "metadaten.json",     "metadatos.json",
      "meta veriler.json",  "métadonnées.json",  "meta-gegevens.json"};
  std::string lower = text::to_lower(file_name);
  for (auto name : kNames) if (name == lower) return true;
  return lower.starts_with("metadata(") && lower.ends_with(").json");
}

bool is_year_folder(std::string_view album_folder) {
  // The four digits must end the name: "Photos from 2019" matches, "Photos from 2019 trip" does
  // not and stays an album.
  static const regex::Regex pattern(
      "(?i)^(photos from|fotos von|photos de|fotos de|foto del|foto's uit|fotoğraflar|"
      "zdjęcia z|фото за)\\s*\\d{4}$|^\\d{4}$");
  return pattern.search(text::trim_white_space(album_folder));
}

std::optional<std::string> album_value(std::string_view album_folder) {
  if (album_folder.empty() || is_year_folder(album_folder)) return std::nullopt;
  return std::string(album_folder);
}

std::optional<std::string> unedited_name(std::string_view file_name) {
  // The first group is greedy, so the last marker is cut: "a-edited-edited.jpg" gives
  // "a-edited.jpg".
  static const regex::Regex pattern(
      "(?i)^(.*)-(edited|bearbeitet|modifié|modifie|modificato|editado|editada|bewerkt|"
      "düzenlendi|düzenlenmiş|redigeret|redigerad|redigert|muokattu|edytowane|upraveno|"
      "szerkesztett|编辑|編集済み)(\\.[^.]+)?$");
  auto m = pattern.find(file_name);
  if (!m) return std::nullopt;
  std::string name(*m->group(1));
  if (auto ext = m->group(3)) name += *ext;
  return name;
}

DupIndex split_dup_index(std::string_view media_name) {
  // Needs an extension and takes the last index: "a(1)(2).jpg" gives "a(1).jpg" and 2, while
  // "a(1)" is left unchanged.
  static const regex::Regex pattern("^(.*)\\((\\d+)\\)(\\.[^.]+)$");
  return split_with(pattern, media_name, true);
}

DupIndex split_json_dup_index(std::string_view json_stem) {
  static const regex::Regex pattern("^(.*)\\((\\d+)\\)$");
  return split_with(pattern, json_stem, false);
}

}  // namespace lu::takeout
