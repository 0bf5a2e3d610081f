#include "core/analysis/analysis_load_image.hpp"

#include <limits>

namespace lu::analysis {

namespace {

ImageRef failed(ImageFailure f) { return std::make_shared<const LoadedImage>(LoadedImage::failed(f)); }

std::uint64_t half_of(const budget::Budget& budget) { return budget.capacity() / 2; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

ImageFailure read_failure(ReadFailure f) {
  return f == ReadFailure::too_large ? kFailFileTooLarge : kFailCouldNotRead;
}

// Whether the keeper in hand may be given back and decoded again: a real image of
// another index that nothing but the worker holds.
bool current_can_yield(const WorkerImages& w, std::size_t index) {
  return w.current && w.current->index != index && w.current->image && w.current->image->ok() &&
         w.current->image.use_count() == 1;
}

// Gives the keeper in hand back, waits once for it and the new image together, decodes
// the keeper again on its share and answers the rest of the grant for the new image.
budget::Grant take_with_current(WorkerImages& w, const ImageInputs& in, std::uint64_t estimate) {
  const std::size_t keeper = w.current->index;
  const std::uint64_t keeper_estimate = w.current->image->estimate;
  w.current.reset();  // its grant returns before the wait
  budget::Grant all = in.budget.take(saturating_add(estimate, keeper_estimate));
  budget::Grant share = all.split(keeper_estimate);
  auto bytes = in.load_bytes(keeper);
  ImageRef again = bytes ? std::make_shared<const LoadedImage>(
                               verdict::decode_with_grant(**bytes, half_of(in.budget), std::move(share)))
                         : failed(kFailCouldNotRead);  // the share returns here
  w.current = CurrentImage{keeper, std::move(again)};
  return all;
}

// Room for `estimate` bytes: at once when they fit; else after giving back the kept
// images; else, waiting in ticket order, with the keeper in hand given back first.
budget::Grant make_room(WorkerImages& w, const ImageInputs& in, std::size_t index, std::uint64_t estimate) {
  if (auto g = in.budget.try_take(estimate)) return std::move(*g);
  w.images.clear();  // their grants return once nothing else holds them
  if (auto g = in.budget.try_take(estimate)) return std::move(*g);
  if (current_can_yield(w, index)) return take_with_current(w, in, estimate);
  return in.budget.take(estimate);
}

ImageRef load_fresh(WorkerImages& w, const ImageInputs& in, std::size_t index) {
  const std::uint64_t half = half_of(in.budget);
  if (auto size = in.stored_size ? in.stored_size(index) : std::nullopt) {
    if (verdict::memory_estimate(size->first, size->second, decode::ColorType::rgb8) > half)
      return failed(kFailTooLarge);
  }
  auto bytes = in.load_bytes(index);
  if (!bytes) return failed(read_failure(bytes.error()));
  // The header comes before any grant, so a refused image costs no budget. Both modes
  // wait the same way: the direct take of the one-step decode could wait while the
  // keeper in hand holds its memory.
  auto opened = verdict::open_image(**bytes, half);
  if (!opened) return failed(opened.error());
  budget::Grant grant = make_room(w, in, index, opened->estimate);
  return std::make_shared<const LoadedImage>(verdict::decode_with_grant(**bytes, half, std::move(grant)));
}

}  // namespace

ImageRef load_image(WorkerImages& w, const ImageInputs& in, std::size_t index) {
  ImageRef out;
  if (auto it = w.images.find(index); it != w.images.end()) {
    out = it->second;
  } else {
    out = load_fresh(w, in, index);
    if (in.read_plan) w.images[index] = out;
  }
  if (out->failure) count_failure(w.counts, *out->failure);
  return out;
}

void count_failure(Counts& counts, const ImageFailure& failure) {
  if (failure.counts_as == FailureCounter::too_large) ++counts.too_large;
  else ++counts.decode_failed;
}

void forget_image(WorkerImages& w, std::size_t index) { w.images.erase(index); }

}  // namespace lu::analysis
