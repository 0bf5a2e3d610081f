/*
 * Builds the starting record of a file from its path and size alone, and decides from class,
 * extension and size whether a light key will do. Labels and album are derived from a text copy of
 * the path, while the stored path keeps its bytes. The light key rule leans on the size census: a
 * size held by two files forces a full read.
 */
#include "core/scan/scan_record.hpp"

#include <algorithm>
#include <array>

#include "core/source/dates.hpp"
#include "core/source/takeout.hpp"

namespace lu::scan {

namespace {

constexpr std::array<std::string_view, 19> kVideoExts = {
    "qt", "dv", "mp4", "mov", "m4v", "avi", "mts", "3gp", "3g2", "mpg",
    "wmv", "vob", "mkv", "flv", "mod", "tod", "m2ts", "mpeg", "webm"};

// Photos whose bytes are always read in full: their metadata and decode need them.
constexpr std::array<std::string_view, 9> kFullReadPhotoExts = {"jpg", "jpe", "png", "tif", "gif",
                                                                 "bmp", "jpeg", "tiff", "webp"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

FileRecord new_record(std::int64_t source_id, std::string_view rel_path, std::string_view zip_entry,
                      std::uint64_t size, std::int64_t mtime, std::string_view ext) {
  FileRecord r;
  r.source_id = source_id;
  r.rel_path = std::string(rel_path);
  r.zip_entry = std::string(zip_entry);
  r.size = size;
  r.mtime = mtime;
  r.ext = std::string(ext);
  // Paths keep raw bytes; labels and albums are text for people, read from lossy UTF-8.
  std::string named = lossy_utf8(zip_entry.empty() ? rel_path : zip_entry);
  dates::FolderLabel label = dates::folder_label(named);
  // A label gives either a collection or a folder name, and the collection wins; the other field
  // stays unset.
  if (label.collection) {
    r.collection = std::move(label.collection);
  } else {
    r.folder_name = std::move(label.event_name);
  }
  if (auto album = takeout::album_of_path(named)) {
    // The album value is computed before the next line moves the string away; swapping the two
    // would read a moved-from name.
    r.album = takeout::album_value(album->first);
    r.takeout_album = std::move(album->first);
  }
  return r;
}

FileRecord source_error_record(std::int64_t source_id, std::string_view error) {
  FileRecord r = new_record(source_id, "", "", 0, 0, "");
  r.ledger = std::pair{LedgerOutcome::unreadable, "cannot open source: " + std::string(error)};
  return r;
}

std::string_view placeholder_kind(std::string_view ext) { return one_of(kVideoExts, ext) ? "video" : "photo"; }

bool light_key_allowed(ReadClass cls, std::string_view ext, std::uint64_t size, std::uint64_t min_size,
                       const SizeCounts* sizes) {
  if (cls != ReadClass::photo && cls != ReadClass::video) return false;
  if (cls == ReadClass::photo && one_of(kFullReadPhotoExts, ext)) return false;
  // The limit itself is excluded: with a minimum of 1,048,576 a file of exactly that size is read
  // in full, one of 1,048,577 may pass. Without a census nothing is known of shared sizes, so the
  // answer is no.
  if (size <= min_size || !sizes) return false;
  auto it = sizes->find(size);
  // A size the census never saw counts as unshared, like a count of 1; a count of 2 means two or
  // more files and refuses.
  return it == sizes->end() || it->second < 2;
}

std::string_view kind_text(ReadClass cls) {
  switch (cls) {
    case ReadClass::photo: return "photo";
    case ReadClass::video: return "video";
    case ReadClass::sidecar: return "sidecar";
    case ReadClass::other: return "other";
  }
  return "other";
}

}  // namespace lu::scan
