// Media records: one in-memory record per scanned file, as the analysis and the library
// build see it, loaded for the whole job source by source, each source in the order of the
// files' index (no sort in SQLite). Files are referred to by their
// position in the loaded list; texts are views into storage the list owns, so a record is
// valid only while its list lives. Loading reads the database only; reading a file's
// bytes opens sources read-only and never writes anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/store/scan_file_record.hpp"

namespace lu::zip {
class Archive;
}

namespace lu::media {

// One scanned file. Field order matters: the resume fingerprint prints records field by
// field in this order. Texts point into the owning MediaList.
struct Media {
  std::int64_t id = 0;                          // files.id
  std::int64_t source_id = 0;                   // files.source_id
  std::string_view source_kind;                 // sources.kind word
  std::shared_ptr<const std::filesystem::path> root;  // folder rel is relative to (shared per source)
  std::string_view rel;                         // files.rel_path (raw bytes); a zip member: the zip's path
  std::string_view entry;                       // zip member name, empty for a plain file
  std::string_view display;                     // where the file is, for people (see load_media)
  std::uint64_t size = 0;                       // recorded size in bytes
  std::string_view blake3;                      // content key: BLAKE3 hex, or "u" + light key
  std::string_view kind;                        // "photo", "video" or "sidecar"
  std::string_view ext;                         // lower case, without the dot
  std::optional<std::uint32_t> width, height;
  std::optional<std::uint32_t> orientation;
  std::optional<bool> decode_ok;                // absent: not known
  std::optional<bool> ends_with_eoi;            // absent: not known
  std::optional<std::string_view> payload;      // embedded payload kinds, comma-separated
  std::optional<std::span<const std::uint8_t>> phash;
  std::optional<std::string_view> make, model;
  std::optional<std::string_view> best_date;    // "YYYY-MM-DD HH:MM:SS"
  std::optional<std::string_view> date_source;  // DateSource word of best_date
  std::optional<std::string_view> exif_dto;     // "YYYY-MM-DD HH:MM:SS"
  std::optional<GeoPoint> gps;
  std::optional<std::string_view> burst_id;
  std::optional<std::string_view> live_id;      // Live Photo content identifier
  std::optional<std::string_view> takeout_album;
  std::optional<std::string_view> album;
  std::optional<std::string_view> folder_name;
  std::optional<std::string_view> collection;
  std::optional<std::int64_t> dev, inode;
  std::optional<std::string_view> sc_title, sc_description;  // from the matched Takeout JSON
  std::optional<GeoPoint> sc_geo;
  std::optional<bool> has_exif, camera_exposure;
  std::optional<std::string_view> user_comment;
  std::optional<std::string_view> capture_id;
};

// The loaded records and the storage of their texts. Read-only once loaded; moving the
// list keeps every view valid (the storage never moves).
class MediaList {
 public:
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Media& operator[](std::size_t i) const { return items_[i]; }
  std::vector<Media>::const_iterator begin() const { return items_.begin(); }
  std::vector<Media>::const_iterator end() const { return items_.end(); }
  std::span<const Media> records() const { return items_; }

  // Building (the loader and tests): a new record at the end, and texts kept by the list.
  Media& add() { return items_.emplace_back(); }
  // Room for n records, taken at once (a large room asks for huge pages, see the .cpp).
  void reserve(std::size_t n);
  // A copy of `s` that lives as long as the list.
  std::string_view keep(std::string_view s);
  // The same, but equal texts share one copy (for words and names that repeat a lot).
  std::string_view shared(std::string_view s);
  std::span<const std::uint8_t> keep_bytes(std::span<const std::uint8_t> b);
  // The root of a source path, shared by every record of that path (see load_media).
  std::shared_ptr<const std::filesystem::path> root_of(std::string_view source_path);

 private:
  std::vector<Media> items_;
  // Texts are packed into large blocks; a block is never reallocated.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0;
  std::size_t block_size_ = 0;
  std::unordered_set<std::string_view> shared_;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::shared_ptr<const std::filesystem::path>, Hash, std::equal_to<>> roots_;
};

// What one reader keeps between calls of read_media_bytes: the zip opened last and its
// counters. One reader belongs to one thread; it starts empty.
struct MediaReader {
  MediaReader();
  MediaReader(MediaReader&&) noexcept;
  MediaReader& operator=(MediaReader&&) noexcept;
  ~MediaReader();

  std::filesystem::path zip_path;  // full path of the open archive (empty: none)
  std::unique_ptr<zip::Archive> archive;
  std::uint64_t reads = 0;
  std::uint64_t bytes = 0;
};

// Every file of the job that the analysis looks at, ordered by source path, rel_path and
// zip entry: files with a content key, of kind photo, video or sidecar, neither cloud
// placeholder nor package, whose ledger outcome is absent, kept, duplicate_of or
// merged_into (the list's room is reserved from a count of the job's files first). The
// connection's page cache is held at 16 MiB during the load and set back after it.
// `display` is the file's real location: the source root joined with rel,
// then "!" and the member name for a zip member (for a source that is a zip file this is
// the zip's own path, not the source path twice); invalid UTF-8 shows as U+FFFD. Fails as
// a whole with the database's error, or when a width, height or orientation does not fit
// 32 bits unsigned, or a column has an unexpected storage class.
Result<MediaList> load_media(sqlite::Connection& conn, std::int64_t job_id);

// The whole bytes of a plain file or zip member, read-only. A recorded size over `cap`
// fails before anything is opened ("<size> bytes is over the per-file cap"); a file that
// grew since the scan yields at most cap + 1 bytes. Consecutive members of one zip reuse
// the reader's open archive; the previous archive stays when opening another fails.
// Errors: open, read and zip errors as they come.
Result<std::vector<std::uint8_t>> read_media_bytes(MediaReader& reader, const Media& file, std::uint64_t cap);

// The lower-case name under which the files of one asset pair up: the last component of
// the entry (else rel) without its extension; a sidecar ("sidecar" kind, or ext xmp, aae,
// thm, moi, lrv) also loses a media extension left in front ("img_1.jpg.xmp" -> "img_1").
std::string pairing_stem(const Media& file);

// `name` without its last extension: "a.b.c" -> "a.b"; ".hidden" and "name" stay whole.
std::string_view strip_extension(std::string_view name);

}  // namespace lu::media
