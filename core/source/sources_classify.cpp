/*
 * Sorts a file name into a class by comparing its lower-cased form and its extension with fixed
 * tables. The tests run from narrow to broad: junk names, the extension table, Takeout zips, then
 * JSON inside a Takeout tree; what is left is skipped with its extension in the reason. The only
 * shared state is the extension table, built at first use and only read after that.
 */
#include "core/source/sources_classify.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/base/text.hpp"

namespace lu::sources {

namespace {

constexpr std::string_view kJunkReason = "junk (os/lightroom)";

// Whole names (lower case) that operating systems and catalog tools leave beside photos.
// "icon\r" is the five-byte custom-icon file of a folder.
constexpr std::array<std::string_view, 5> kJunkNames = {
    "thumbs.db", ".ds_store", ".localized", "desktop.ini", "icon\r"};

enum class ExtGroup : std::uint8_t { junk, photo, video, sidecar };

// The local static is initialised once even when several threads call at the same time, and the
// map is never destroyed, so a thread still running at exit can read it. The string_view keys
// point at string literals, which live as long as the program.
const std::unordered_map<std::string_view, ExtGroup>& ext_table() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, ExtGroup>;
    for (auto e : {"db", "ini", "tmp", "lrprev", "lrfprev", "lrmprev", "ds_store"})
      t->emplace(e, ExtGroup::junk);
    for (auto e : {"jpg", "jpe", "jpeg", "png", "tif", "tiff", "gif", "bmp", "webp", "avif", "heic",
                   "heif", "dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "srw", "pef",
                   "psd", "jxl"})
      t->emplace(e, ExtGroup::photo);
    for (auto e : {"qt", "dv", "mp4", "mov", "m4v", "avi", "mts", "m2ts", "3gp", "3g2", "mpg",
                   "mpeg", "wmv", "vob", "mkv", "flv", "mod", "tod", "webm"})
      t->emplace(e, ExtGroup::video);
    for (auto e : {"xmp", "aae", "thm", "moi", "lrv"}) t->emplace(e, ExtGroup::sidecar);
    return t;
  }();
  return *table;
}

bool is_junk_name(std::string_view lower) {
  if (lower.size() >= 2 && lower.starts_with("._")) return true;
  return std::find(kJunkNames.begin(), kJunkNames.end(), lower) != kJunkNames.end();
}

}  // namespace

std::string extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return text::to_lower(name.substr(dot + 1));
}

FileClass classify_name(std::string_view name, bool inside_takeout) {
  const std::string lower = text::to_lower(name);
  const std::string ext = extension(name);
  // This must come before the extension table: "._IMG_1.jpg" would otherwise count as a photo
  // because of its "jpg".
  if (is_junk_name(lower)) return FileClass::skipped(std::string(kJunkReason));

  const auto& table = ext_table();
  if (auto it = table.find(ext); it != table.end()) {
    switch (it->second) {
      case ExtGroup::junk: return FileClass::skipped(std::string(kJunkReason));
      case ExtGroup::photo: return FileClass::of_media(MediaKind::photo);
      case ExtGroup::video: return FileClass::of_media(MediaKind::video);
      case ExtGroup::sidecar: return FileClass::of(FileClass::Kind::sidecar);
    }
  }
  // A zip under another name falls through to the last line, so "photos.zip" is skipped as "not
  // media (.zip)".
  if (ext == "zip" && lower.size() > 7 && lower.starts_with("takeout-"))
    return FileClass::of(FileClass::Kind::takeout_zip);
  if (ext == "json" && inside_takeout) return FileClass::of(FileClass::Kind::sidecar);
  return FileClass::skipped("not media (." + (ext.empty() ? std::string("no ext") : ext) + ")");
}

}  // namespace lu::sources
