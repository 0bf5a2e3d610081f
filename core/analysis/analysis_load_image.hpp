// Loading the images a verdict worker compares, within the run's decode budget. Each
// worker keeps its decoded images (and failures) by media index until the comparison is
// done with them, so an image needed again within a cluster is neither read nor decoded
// twice. When the budget is short the worker gives back what it holds before it waits,
// and the keeper image in hand is decoded again within the same grant as the new one:
// a worker never waits while holding pixel memory of its own, so many workers on a small
// budget cannot wait on each other for ever. Never fails otherwise than with a
// LoadedImage failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/analysis/analysis_loaded_image.hpp"
#include "core/analysis/analysis_work.hpp"
#include "core/analysis/verdict_image.hpp"

namespace lu::analysis {

using BytesRef = std::shared_ptr<const Bytes>;

// The part of a worker's comparison state (its VerdictCache) that image loading reads
// and changes. Owned by one worker; never shared between threads.
struct WorkerImages {
  std::unordered_map<std::size_t, ImageRef> images;  // media index -> decoded image or failure
  // The keeper in hand. The comparison reads it from here and must not keep a reference
  // of its own across load_image: only then can the worker give it back before it waits.
  std::optional<CurrentImage> current;
  Counts counts;  // the worker's comparison counters; loading feeds too_large and decode_failed
};

// Why reading a file's bytes failed.
enum class ReadFailure {
  too_large,  // the recorded size passes the byte limit; nothing was read
  other,
};

// What loading asks of the rest of the worker.
struct ImageInputs {
  budget::Budget budget;  // the run's budget
  // Whether the worker has a read plan: only then do images stay in WorkerImages.images.
  bool read_plan = true;
  // Stored width and height of a media index, when the scan recorded both.
  std::function<std::optional<std::pair<std::uint32_t, std::uint32_t>>(std::size_t)> stored_size;
  // The whole bytes of a media index (the worker's byte reader, which may serve bytes it
  // still holds).
  std::function<std::expected<BytesRef, ReadFailure>(std::size_t)> load_bytes;
};

// The image of media index `index`: the one kept in `w.images`, or a new one.
// Failures: kFailTooLarge (stored size or header over half the budget's capacity),
// kFailFileTooLarge (read refused by size), kFailCouldNotRead (any other read error),
// kFailCouldNotDecode. Every call that answers a failure adds 1 to its counter, also
// when the failure was kept from an earlier call. With a read plan the result is kept.
ImageRef load_image(WorkerImages& w, const ImageInputs& in, std::size_t index);

// Drops the kept image of `index` (the caller drops its kept bytes).
void forget_image(WorkerImages& w, std::size_t index);

// Adds 1 to the counter the failure feeds.
void count_failure(Counts& counts, const ImageFailure& failure);

}  // namespace lu::analysis
