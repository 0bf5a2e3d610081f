// The side-store pass: the second half of the scan's work on each file, done while its
// bytes are held in memory. Fills the record's metadata, gives decodable photos their
// pixel digest record, hands complete photos and videos to read-once staging, keeps the
// bytes of photos with a look-alike partner in the side store, reads Takeout JSON
// sidecars, and sends the finished record on. Runs on the scan's pool, many items at once.
// Never opens a source and never fails a file: every record reaches the record writer.
#pragma once

#include <cstdint>
#include <string_view>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/budget.hpp"
#include "core/source/read_source.hpp"
#include "core/store/scan_file_record.hpp"

namespace lu::staging {
struct Staging;
}

namespace lu::sidestore {

// The largest decode memory estimate accepted for a pixel digest (256 MiB).
inline constexpr std::uint64_t kDecodeLimit = 268'435'456;

struct SideIndex;

// When the pass computes pixel digests: always, never, or only while it keeps up with
// the readers (fewer items waiting than the context's limit).
enum class SideDecodeMode { off, automatic, on };

// What the scan's options tell the pass; the scan's options carry these fields.
struct PassOptions {
  std::shared_ptr<SideIndex> side_index;             // the run's side store, or none
  std::shared_ptr<staging::Staging> staging;         // read-once staging, or none
  SideDecodeMode side_decode_mode = SideDecodeMode::automatic;
};

// One file or zip member whose read succeeded, on its way through the pass.
struct PassItem {
  scan::FileRecord record;
  read::SourceBytes bytes;
  budget::Grant reservation;  // the read gate's bytes for it; given back when done
  bool takeout_json = false;    // a sidecar whose ext is exactly "json"
};

// What the decode of one content gives its record: decode_ok, width and height as the
// decode leaves them (after the EXIF step filled what it could), the perceptual hash and
// the capture signature; and the pixel digest once one was computed (digest_tried: it
// was, and `pixel_digest` is its answer, none when the decode for it failed). Beside
// them, when `end_known`, what the JPEG marker walk found in the same bytes (whether the
// file reaches its end marker, and what it carries besides its picture): a copy takes
// them too instead of walking its own compressed data again, which cost as much as
// reading it.
struct DecodedValues {
  std::optional<bool> decode_ok;
  std::optional<std::uint32_t> width, height;
  std::optional<Bytes> phash, signature;
  bool digest_tried = false;
  std::optional<Bytes> pixel_digest;
  bool end_known = false;
  std::optional<bool> ends_with_eoi;
  std::optional<std::string> embedded_payload;
};

// Where the pass finds the decode results of a content some earlier file already had,
// and leaves those of the contents it decodes, so a copy costs no second decode. Keyed by
// the full BLAKE3 (64 hex digits) and the size; called from every pool thread at once.
class DecodeShare {
 public:
  virtual ~DecodeShare() = default;
  virtual std::optional<DecodedValues> find(const std::string& blake3, std::uint64_t size) = 0;
  virtual void keep(const std::string& blake3, std::uint64_t size, const DecodedValues& values) = 0;
};

// Shared by every item of one pass; the pool calls process_file with it.
struct PassContext {
  const PassOptions& options;
  budget::Budget decode_gate;
  std::atomic<std::uint64_t>& side_pending;
  unsigned threads = 1;     // threads of the pool
  unsigned wait_limit = 1;  // max(1, threads / 2): decode ahead only below this many waiting
  // Hands the finished record on; reset to close the pass's side of the record stream.
  std::function<void(scan::FileRecord)> send_record;
  std::atomic<bool> failed{false};  // an item's pass failed inside (logged as a panic)
  DecodeShare* decode_share = nullptr;  // none: every decodable photo is decoded
};

// "jpg", "jpe", "jpeg", "png", "tif", "tiff", "gif", "bmp", "webp", compared exactly.
bool is_decodable_ext(std::string_view ext);

// Whether the read kept the whole file: no tail and a head of exactly its size (a light
// read never does).
bool complete_in_memory(const read::SourceBytes& bytes);

// Handles one item: takes it off the waiting count, reads its metadata, computes the pixel
// digest when wanted, offers it to staging, considers it for the side store, reads a
// Takeout JSON sidecar, gives back its reservation and sends the record. The pixel digest
// is wanted in the automatic mode only while fewer items than the limit still wait.
// With a decode share, a decodable photo whose BLAKE3 the share knows takes the decode
// results from it (the pixel digest only when wanted, computed when the share has none
// tried) instead of decoding; one it does not know is decoded and left with the share.
void process_file(PassItem item, PassContext& ctx);

}  // namespace lu::sidestore
