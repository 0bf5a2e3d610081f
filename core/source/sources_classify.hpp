// File classification by name: what a source entry is (photo, video, sidecar, Takeout
// zip, or skipped with the reason the ledger shows) before any byte of it is read.
// Pure functions of the name; safe from any thread. Never touches the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lu::sources {

enum class MediaKind : std::uint8_t { photo = 0, video = 1 };

// What one walked entry is. The numbers are the order of the values.
struct FileClass {
  enum class Kind : std::uint8_t {
    skip = 0,         // not read further; `reason` says why
    placeholder = 1,  // a cloud placeholder whose content is not on the disk
    package = 2,      // a photo-library package, recorded but not opened
    media = 3,        // a photo or a video (`media`)
    sidecar = 4,      // a metadata companion file
    takeout_zip = 5,  // a Google Takeout zip, opened as a source of its own
    error = 6,        // could not be listed or examined; `reason` holds the message
  };
  Kind kind = Kind::skip;
  MediaKind media = MediaKind::photo;  // meaningful only for `media`
  std::string reason;                  // skip reason or error message; empty otherwise

  static FileClass skipped(std::string why) { return {Kind::skip, MediaKind::photo, std::move(why)}; }
  static FileClass failed(std::string why) { return {Kind::error, MediaKind::photo, std::move(why)}; }
  static FileClass of(Kind k) { return {k, MediaKind::photo, {}}; }
  static FileClass of_media(MediaKind m) { return {Kind::media, m, {}}; }
  bool operator==(const FileClass&) const = default;
};

// The text after the last "." of `name`, lower-cased (full Unicode), when that dot is not
// the first character; otherwise "". "name." gives "", ".jpg" gives "".
std::string extension(std::string_view name);

// Classes a file name (last component only, UTF-8 text). `inside_takeout` says whether
// the file lies inside a Google Takeout tree (only there is a ".json" file a sidecar).
// Answers skip (with its reason), media, sidecar or takeout_zip; never fails.
FileClass classify_name(std::string_view name, bool inside_takeout);

}  // namespace lu::sources
