/*
 * Turns source locations into library paths and display labels by string work alone. mirror_path
 * and entry_label both ask has_member, so an empty zip member name counts as none. mirror_path
 * cleans its text piece by piece, while entry_label keeps the slashes and only repairs the
 * encoding.
 */
#include "core/store/library.hpp"

#include "core/base/error.hpp"
#include "core/store/safe_name.hpp"

namespace lu::library {

namespace {

bool ends_with_zip(std::string_view s) {
  if (s.size() <= 4) return false;
  std::string_view tail = s.substr(s.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'z' && (tail[2] | 0x20) == 'i' &&
         (tail[3] | 0x20) == 'p';
}

void append_pieces(std::string& out, std::string_view text) {
  while (!text.empty()) {
    auto slash = text.find('/');
    std::string_view piece = text.substr(0, slash);
    // The npos case needs its own branch: npos + 1 wraps to 0, so the last piece would be read
    // again without end.
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    out += '/';
    out += safe_name::sanitize(piece);
  }
}

bool has_member(std::optional<std::string_view> zip_entry) {
  return zip_entry.has_value() && !zip_entry->empty();
}

}  // namespace

std::string mirror_path(std::string_view label, std::string_view rel_path,
                        std::optional<std::string_view> zip_entry) {
  std::string out = safe_name::sanitize(label);
  // A zip without a member keeps its suffix, as it is then the file itself.
  if (has_member(zip_entry) && ends_with_zip(rel_path)) rel_path.remove_suffix(4);
  append_pieces(out, rel_path);
  if (has_member(zip_entry)) append_pieces(out, *zip_entry);
  return out;
}

std::string entry_label(std::string_view rel_path, std::optional<std::string_view> zip_entry) {
  std::string out = lossy_utf8(rel_path);
  if (has_member(zip_entry)) {
    out += '!';
    out += lossy_utf8(*zip_entry);
  }
  return out;
}

std::string numbered_name(std::string_view path, std::uint32_t n) {
  auto slash = path.rfind('/');
  std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view folder = path.substr(0, name_start);
  std::string_view name = path.substr(name_start);
  auto dot = name.rfind('.');
  std::string_view stem = name;
  std::string_view ext;
  // The dot is sought in the last component only: "a.b/c" with 2 gives "a.b/c (2)".
  if (dot != std::string_view::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  std::string out(folder);
  out += stem;
  out += " (" + std::to_string(n) + ")";
  out += ext;
  return out;
}

}  // namespace lu::library
