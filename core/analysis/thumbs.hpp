// Thumbnails: any file of the job (a plain file or a zip member) turned into a JPEG
// whose long side is at most the size asked, upright, area-averaged, quality 82, and
// kept in a cache folder so that each one is rendered once. Every function may run on
// many threads at once, also for the same file; the only shared state is the cache on
// disk, whose files are written once through the write guard and never replaced or
// deleted. A file is read whole into memory, never more than 512 MiB of it. Never writes
// inside a source and never logs: callers decide what an error means.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/thread_safety.hpp"
#include "core/source/zip_read.hpp"
#include "core/store/guard.hpp"
#include "core/store/scan_file_record.hpp"

namespace lu::thumbs {

// The two sizes of the system: the default (pre-render, comparison, the page's lists)
// and the large one.
inline constexpr std::uint32_t kSmall = 320;
inline constexpr std::uint32_t kLarge = 1600;

// The most bytes of one file that are read for a thumbnail.
inline constexpr std::uint64_t kMaxSourceBytes = 512ull << 20;

inline constexpr std::string_view kTooLargeForThumbnail = "file too large for a thumbnail";

// What reading one file for a thumbnail needs. Owned by its caller.
struct ThumbSource {
  std::int64_t file_id = 0;
  std::filesystem::path path;  // the file; for a zip member the zip archive
  std::string zip_entry;       // the member's key inside the archive; empty for a plain file
  std::string content_key;     // 64 lower-case hex digits, or "u" and the light key
  std::string ext;             // files.ext with ASCII A-Z lower-cased
  std::int64_t size = 0;       // recorded size in bytes
  std::optional<std::uint32_t> orientation;  // recorded EXIF orientation
};

// The zip archive one reader keeps open between files. Owned by one thread.
struct OpenArchive {
  std::filesystem::path path;
  std::optional<zip::Archive> archive;
};

// The source of file `file_id`, read from the job database. None when no file has that
// id or the file has no content key yet. Errors: the database's, and an orientation that
// is not an integer fitting 32 unsigned bits.
Result<std::optional<ThumbSource>> locate_file(sqlite::Connection& db, std::int64_t file_id);

// Whether `key` has the form of a content key: 64 lower-case hex digits, or "u", then
// "t" or "h", then 64 of them.
bool valid_content_key(std::string_view key);

// "<root>/<first 2 of key>/<id>-<first 16 of key>-<size>.jpg" under the first root.
// The key comes from the database, so it is checked before it becomes a path:
// "not a content key: <key>" (invalid data) otherwise. No file-system access.
Result<std::filesystem::path> cache_path(const guard::WritableRoots& roots, const ThumbSource& source,
                                         std::uint32_t size);

// The file's bytes: a plain file read to its end, or a zip member through the caller's
// open archive (opened, or replaced, when the source names another archive; a failed
// open keeps what it held). Errors: kTooLargeForThumbnail (invalid input) when the
// recorded size passes 512 MiB, without opening anything; the open, zip and read errors
// of the source (a member whose checksum fails included).
Result<Bytes> read_source(OpenArchive& archive, const ThumbSource& source);

// A JPEG of quality 82 whose long side is at most `size`, upright by the image's own
// orientation, or else by `orientation` (EXIF meanings 2 to 8; other values change
// nothing), shrunk by area averaging and never enlarged, alpha dropped. Formats: JPEG,
// PNG, GIF, WebP, TIFF, BMP and HEIC, told by their content. Errors: the decoder's, for
// bytes that are no image it reads or that it cannot decode within 512 MiB.
Result<Bytes> encode_jpeg(std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> orientation,
                          std::uint32_t size);

// Stores a rendered thumbnail under its cache path through the write guard: a temporary
// of this writer's own, renamed without replacing. A thumbnail stored first by another
// writer counts as success and is kept. Temporaries of crashed writers in the target's
// folder are cleared the first time this process writes there. Errors: cache_path's,
// and the guard's.
Status write_cached(const guard::WritableRoots& roots, const ThumbSource& source, std::uint32_t size,
                    std::span<const std::uint8_t> jpeg);

// The cached thumbnail, or a new one, stored before it is returned. A missing, unreadable
// or empty cache file counts as absent. A thumbnail that cannot be stored (a full disk,
// a cache folder that cannot be written) is returned all the same: the person still sees
// the photo, and the next request renders it again. Errors: the first of cache_path,
// read_source and encode_jpeg.
Result<Bytes> render_file(const guard::WritableRoots& roots, const ThumbSource& source, std::uint32_t size,
                          OpenArchive& archive);

// For bytes already in memory: false when the thumbnail is cached already (nothing is
// decoded), true when it was rendered and stored now. Errors: cache_path's,
// encode_jpeg's and write_cached's.
Result<bool> render_bytes(const guard::WritableRoots& roots, const ThumbSource& source, std::uint32_t size,
                          std::span<const std::uint8_t> bytes);

// One lock per device, so that at most one pre-render worker reads from a device at a
// time while the others render.
struct DeviceLocks {
  Mutex table_lock;
  std::unordered_map<std::uint64_t, std::shared_ptr<Mutex>> locks GUARDED_BY(table_lock);
};

// The shared work of one pre-render run.
struct PrerenderWork {
  const std::atomic<bool>* stop = nullptr;  // the run's stop flag
  std::atomic<std::size_t> next{0};         // next index of `sources` to take
  std::vector<ThumbSource> sources;
  guard::WritableRoots roots;
  std::uint32_t size = kSmall;
  // Bytes the run already has (the scan's side store), or none.
  std::function<std::optional<Bytes>(const ThumbSource&)> bytes_of;
  DeviceLocks devices;
  std::atomic<std::size_t> done{0};
  std::function<void(std::size_t done, std::size_t total)> progress;
  // Set by the first store that found the disk full: the run ends there, since no other
  // thumbnail could be stored either.
  std::atomic<bool> full{false};
  Mutex full_lock;
  std::optional<Error> full_error GUARDED_BY(full_lock);
};

// One worker of a pre-render run: takes files one at a time until none is left, the stop
// flag is set or the disk is full, renders each that is not cached yet, and reports
// progress after each file. A file that cannot be read or rendered stays without a
// thumbnail; a store that finds the disk full ends the run (`full`, `full_error`).
void prerender_worker(PrerenderWork& work);

// How many workers one pre-render run has.
inline constexpr int kPrerenderWorkers = 2;

// Renders the thumbnail of every source at `size`, in list order as far as two workers
// allow, taking bytes from `bytes_of` before reading a source; returns when both workers
// have ended (all files handled, `stop` raised, or the disk full). `progress` gets (done,
// total) after each file, from either worker. Errors of single files are dropped; a
// worker that fails inside is logged and ends, the other goes on. Answers the error of
// the store that found the disk full, which ended the run; none otherwise.
std::optional<Error> prerender(std::vector<ThumbSource> sources, const guard::WritableRoots& roots, std::uint32_t size,
               std::function<std::optional<Bytes>(const ThumbSource&)> bytes_of,
               std::function<void(std::size_t done, std::size_t total)> progress, const std::atomic<bool>& stop);

}  // namespace lu::thumbs
