// Look-alike pre-selection for the side store: during the scan, decides for each complete
// decodable photo whether a near-identical partner was seen before (this scan or earlier
// ones of the job), and keeps both photos' bytes in the side store when so.
// Assumes coarse perceptual-hash bands and metadata rules suffice; the analysis decides.
// Never holds more than the memory cap of unpaired photos' bytes; never writes under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/store/scan_file_record.hpp"
#include "core/source/sidestore.hpp"

namespace lu::sidestore {

using SharedBytes = std::shared_ptr<const Bytes>;

// One considered photo. Flags keep the widths of the stored layout.
struct CompareRecord {
  std::uint64_t has_camera = 0;
  std::uint64_t camera = 0;  // first 8 bytes (LE) of BLAKE3(make, NUL, model)
  std::uint64_t has_time = 0;
  std::int64_t time = 0;     // exif_dto read as UTC seconds since 1970
  std::array<std::uint8_t, 32> phash{};
  Digest blake3{};
  std::uint32_t has_size = 0;
  std::uint32_t width = 0, height = 0;  // after orientations 5 to 8 are applied
  std::uint8_t has_pixels = 0;
  std::array<std::uint8_t, 16> pixels{};  // identity of the decoded pixels
  std::uint8_t kept = 0;
};

// One per scan, shared by every worker of the side-store pass.
struct SideIndex {
  using MomentKey = std::tuple<std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t>;

  std::shared_ptr<SideWriter> writer;
  Mutex lock;
  std::vector<CompareRecord> records GUARDED_BY(lock);
  std::array<std::unordered_map<std::uint16_t, std::vector<std::uint32_t>>, 16> bands GUARDED_BY(lock);
  std::deque<std::pair<Digest, SharedBytes>> recent GUARDED_BY(lock);
  std::map<MomentKey, std::vector<std::uint32_t>> moments GUARDED_BY(lock);
  std::uint64_t held GUARDED_BY(lock) = 0;
  // Settings of the run, fixed before the pass starts.
  std::int64_t burst_window = 2;
  std::uint64_t memory_cap = 134'217'728;
  std::uint32_t hamming_limit = 16;

  explicit SideIndex(std::shared_ptr<SideWriter> w) : writer(std::move(w)) {}
};

// Band lists longer than this are not searched; aspect ratios this close are one shape.
inline constexpr std::size_t kMaxBandList = 2000;
inline constexpr double kShapeTolerance = 0.01;

// Whether a pixel digest record is well formed (version 1, a colour code, one 16-byte
// band digest per started 256 rows).
bool pixel_digest_well_formed(std::span<const std::uint8_t> record);

// The CompareRecord of a scanned photo with kept 0; none without a 64-hex-digit blake3 or
// a 32-byte phash.
std::optional<CompareRecord> signature_record(const scan::FileRecord& record);

// Adds the record to records, bands and moments. The caller holds index.lock.
void add_record(SideIndex& index, const CompareRecord& rec) REQUIRES(index.lock);

// Looks for partners of the photo among those seen; with one, stores the photo's bytes and
// those of partners still in memory; without one, remembers the bytes in the memory queue.
// The side-store writes happen after the index lock is released.
void keep_if_lookalike(SideIndex& index, CompareRecord rec, SharedBytes bytes);

}  // namespace lu::sidestore
