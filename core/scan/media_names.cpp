// Pairing names of media files (see media_record.hpp).
#include <array>

#include "core/base/text.hpp"
#include "core/scan/media_record.hpp"

namespace lu::media {

namespace {

// Extensions a sidecar name may still carry in front of its own ("img_1.jpg.xmp").
constexpr std::array<std::string_view, 43> kMediaExts = {
    "qt",   "dv",   "jpg",  "jpe",  "png",  "tif",  "gif",  "bmp",  "dng",  "cr2",  "cr3",
    "nef",  "arw",  "orf",  "rw2",  "raf",  "srw",  "pef",  "psd",  "jxl",  "mp4",  "mov",
    "m4v",  "avi",  "mts",  "3gp",  "3g2",  "mpg",  "wmv",  "vob",  "mkv",  "flv",  "mod",
    "tod",  "jpeg", "heic", "heif", "tiff", "webp", "avif", "m2ts", "mpeg", "webm"};

constexpr std::array<std::string_view, 5> kSidecarExts = {"xmp", "aae", "thm", "moi", "lrv"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view s) {
  for (auto v : set) {
    if (v == s) return true;
  }
  return false;
}

// Either test is enough, so a file of another kind with ext "thm" still counts; ext is compared
// exactly and must already be lower case.
bool is_sidecar(const Media& file) { return file.kind == "sidecar" || one_of(kSidecarExts, file.ext); }

}  // namespace

std::string_view strip_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string pairing_stem(const Media& file) {
  // For a zip member rel names the zip itself, so using it would give every member of that zip the
  // same stem.
  std::string_view path = file.entry.empty() ? file.rel : file.entry;
  auto sep = path.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  std::string lower = text::to_lower(name);
  // Lower-casing has to come first because the extension lists match exactly. The stripped view
  // points into `lower`, and the copy gives a string that can be shortened below.
  std::string stem(strip_extension(lower));
  if (is_sidecar(file)) {
    auto dot = stem.rfind('.');
    // Only a listed extension goes, and only one: "img_1.edit.xmp" keeps "img_1.edit", while
    // "IMG_1.JPG.XMP" ends as "img_1".
    if (dot != std::string::npos && one_of(kMediaExts, std::string_view(stem).substr(dot + 1))) stem.resize(dot);
  }
  return stem;
}

}  // namespace lu::media
