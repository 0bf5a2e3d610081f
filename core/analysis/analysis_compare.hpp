// The state the look-alike comparison works on: the run's read-only inputs shared by
// every comparing thread (`CompareContext`), the state of one comparing thread
// (`VerdictCache`), the read plan (`DevicePlan`, `ReadSlot`, representatives) and the
// stored evidence the scan left per file (`PixelDigest`, `StoredSignature`). Files, assets and candidates are
// named by their positions in the run's lists. A VerdictCache belongs to one thread, and
// nothing it holds crosses to another; only the budget and the read slots are shared.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/budget.hpp"
#include "core/analysis/analysis_load_image.hpp"
#include "core/analysis/analysis_params.hpp"
#include "core/analysis/analysis_work.hpp"
#include "core/analysis/assets.hpp"
#include "core/base/thread_safety.hpp"
#include "core/image/decode.hpp"
#include "core/source/sidestore.hpp"
#include "core/store/guard.hpp"
#include "core/scan/media_record.hpp"

namespace lu::analysis {

// The stored pixel digest of one file: the decoded image's size and layout, whether it was
// complete, its ICC and tail digests when present, the memory its decode takes, and one
// 16-byte digest per band of 256 rows. Two digests show the same pixels when width,
// height, layout and the bands are equal.
struct PixelDigest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t layout = 0;
  bool complete = false;
  bool has_icc = false;
  std::array<std::uint8_t, 16> icc_digest{};
  bool has_tail = false;
  std::array<std::uint8_t, 16> tail_digest{};
  bool tail_trimmed = false;  // the tail digest leaves out the zero padding (flag bit 3)
  std::uint64_t decoded_bytes = 0;
  std::vector<std::array<std::uint8_t, 16>> bands;

  bool same_pixels(const PixelDigest& o) const {
    return width == o.width && height == o.height && layout == o.layout && bands == o.bands;
  }
};

// The stored signature of one photo: 1,024 samples of a reduced image and a figure of
// its fine texture.
struct StoredSignature {
  std::uint32_t width = 0;   // as stored: after the EXIF orientation
  std::uint32_t height = 0;
  std::uint16_t noise = 0;
  std::array<std::uint8_t, 1024> samples{};
};

// The run's read-only inputs, built once before the comparing threads start. Each asset
// is compared through its primary file.
struct CompareContext {
  media::MediaList media;
  std::vector<assets::Asset> assets;
  AnalysisParams params;
  std::unordered_map<std::uint64_t, PixelDigest> digests;         // empty with reread_proof
  std::unordered_map<std::uint64_t, StoredSignature> signatures;  // only with stored_verdicts
  std::vector<std::uint64_t> candidates;                          // candidate position -> asset
  std::vector<std::optional<std::uint64_t>> candidate_of;         // asset -> candidate position
  std::vector<std::uint64_t> burst_root;                          // candidate position -> burst root
  const sidestore::SideStore* side_store = nullptr;               // the run's side store, or none
  std::optional<guard::WritableRoots> thumb_roots;                // the thumbnail cache, or none
};

// The displayed size: (width, height), swapped for EXIF orientations 5 to 8; unknown
// unless both are stored.
std::optional<std::pair<std::uint32_t, std::uint32_t>> displayed_size(const media::Media& m);
// Neither decode_ok nor ends_with_eoi is false (unknown counts as clean).
bool decodes_cleanly(const media::Media& m);

// The read plan of a run: the device of every file (media order), and per device how
// many reads may run at once and whether it is treated as a hard disk.
struct DevicePlan {
  std::vector<std::uint64_t> device_of_file;
  std::vector<std::uint32_t> readers;
  std::vector<bool> slow;
};

// Reads of one device (or of the side store) that may run at the same time.
struct ReadSlot {
  Mutex lock;
  std::condition_variable wake;
  std::uint32_t running GUARDED_BY(lock) = 0;
  std::uint32_t limit = 1;
  explicit ReadSlot(std::uint32_t limit) : limit(limit == 0 ? 1 : limit) {}
};

// A worker's view of the read plan: the run's slots (one per device, then the side
// store's), the device and the representative of every file. Every worker shares the
// run's lists, which are too large to copy per worker in a large library.
struct ReadPlan {
  std::shared_ptr<std::vector<std::unique_ptr<ReadSlot>>> slots;
  std::shared_ptr<const std::vector<std::uint64_t>> device_of_file;
  std::shared_ptr<const std::vector<std::uint64_t>> representative;  // the file that may be read in its place
  std::size_t side_slot = 0;
};

// The comparison state of one thread, kept from cluster to cluster: its images, the
// keeper in hand and its counters (WorkerImages, which load_image works on), with the
// run's inputs, the run's budget, its read plan, its open file and its kept bytes.
struct VerdictCache : WorkerImages {
  const CompareContext* context = nullptr;
  budget::Budget budget;                             // a handle to the run's budget
  std::optional<ReadPlan> reader;                  // none: reads without a plan
  std::optional<media::MediaReader> source_file;   // kept open between reads
  std::unordered_map<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>> kept;
  std::uint64_t kept_bytes = 0;
};

// A cache with empty maps, no open file, no current image and zero counters. The
// context must outlive it; the budget is shared with the run's other caches.
VerdictCache new_verdict_cache(const CompareContext& context, const budget::Budget& budget,
                               std::optional<ReadPlan> reader);

// Drops the images, kept bytes and current image; keeps the counters, the open file and
// the read plan. Called after every link group and every cluster.
void clear_verdict_cache(VerdictCache& cache);

// Ends the cache: closes the open file, releases every image and byte buffer, and answers
// everything its thread counted.
Counts finish_verdict_cache(VerdictCache& cache);

}  // namespace lu::analysis
