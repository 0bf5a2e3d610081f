/*
 * Plans the reads of a run and then serves each worker's bytes. device_read_slots numbers the
 * devices and marks the slow ones; digest_representatives and make_read_slots build on those
 * numbers, so all three must see the same media order. During the comparison load_image asks
 * load_bytes, which tries one place after another and passes newly read bytes to keep_bytes. The
 * kept bytes and counters live in the worker's VerdictCache, and forget_image gives the room back.
 */
#include "core/analysis/analysis_read_plan.hpp"

#include <map>
#include <string>
#include <unordered_map>

#include "core/analysis/thumbs.hpp"
#include "core/source/sidestore.hpp"
#include "core/source/sources.hpp"
#include "core/store/db.hpp"
#include "core/store/hashio.hpp"
#include "core/store/srcio.hpp"

namespace lu::analysis {

namespace {

// The device key of a source root: the configured source device (kept apart from
// file-system numbers by the top bit), else the file-system device, 0 when unknown.
std::uint64_t device_key(const std::filesystem::path& root) {
  if (auto d = srcio::device_for_path(root)) return (std::uint64_t(1) << 63) | *d;
  return srcio::volume_key(root);
}

// A fixed count of 0 is raised to 1, because read_under_slot would wait forever on a slot with
// limit 0. Serial mode gets the same numbers as automatic.
std::uint32_t readers_for(bool slow, const VerdictIo& io) {
  if (io.mode == VerdictIo::Mode::fixed) return io.readers == 0 ? 1 : io.readers;
  return slow ? 1 : kFastReaders;
}

// 64 characters is the length of a BLAKE3 digest in hex; only the length is checked here.
bool full_key(std::string_view key) { return key.size() == 64; }

}  // namespace

Result<DevicePlan> device_read_slots(sqlite::Connection& conn, std::int64_t job_id,
                                     std::span<const media::Media> media, const VerdictIo& io) {
  auto facts = db::disk_facts_by_path(conn, job_id);
  if (!facts) return fail(facts.error());
  DevicePlan plan;
  plan.device_of_file.reserve(media.size());
  std::unordered_map<const std::filesystem::path*, std::uint64_t> device_of_root;
  std::map<std::uint64_t, std::uint64_t> number_of_key;
  std::vector<bool> fast;  // every source seen on the device is known to be fast
  for (const auto& m : media) {
    const std::filesystem::path* root = m.root.get();
    auto it = device_of_root.find(root);
    if (it == device_of_root.end()) {
      std::uint64_t key = root ? device_key(*root) : 0;
      // The size is taken before the insertion, so the first key gets 0, the next new one 1. A
      // known key keeps its number, and `fast` grows only with a new one, which keeps its index
      // equal to the device number.
      auto [n, added] = number_of_key.emplace(key, number_of_key.size());
      if (added) fast.push_back(true);
      it = device_of_root.emplace(root, n->second).first;
    }
    std::uint64_t device = it->second;
    plan.device_of_file.push_back(device);
    auto f = facts->find(m.source_id);
    // One source that is slow or has no disk fact marks the whole device slow, and nothing sets it
    // back to fast.
    if (f == facts->end() || f->second) fast[device] = false;
  }
  for (std::size_t d = 0; d < fast.size(); ++d) {
    bool slow = facts->empty() || !fast[d];
    plan.slow.push_back(slow);
    plan.readers.push_back(readers_for(slow, io));
  }
  return plan;
}

// Two passes are needed because the fast copy may come later in the list. With file 0 on a slow
// device and file 3 on a fast one under the same key, the first pass records 3 and the second sets
// out[0] to 3.
std::vector<std::uint64_t> digest_representatives(std::span<const media::Media> media,
                                                  std::span<const std::uint64_t> device_of_file,
                                                  const std::vector<bool>& slow) {
  std::vector<std::uint64_t> out(media.size());
  std::unordered_map<std::string_view, std::uint64_t> first_fast;
  for (std::size_t i = 0; i < media.size(); ++i) {
    out[i] = i;
    const auto& m = media[i];
    // emplace leaves an existing entry alone, so the lowest index wins among several fast copies.
    if (!slow[device_of_file[i]] && full_key(m.blake3) && m.size != 0) first_fast.emplace(m.blake3, i);
  }
  for (std::size_t i = 0; i < media.size(); ++i) {
    if (!slow[device_of_file[i]]) continue;
    if (auto it = first_fast.find(media[i].blake3); it != first_fast.end()) out[i] = it->second;
  }
  return out;
}

std::shared_ptr<std::vector<std::unique_ptr<ReadSlot>>> make_read_slots(const DevicePlan& plan) {
  auto slots = std::make_shared<std::vector<std::unique_ptr<ReadSlot>>>();
  for (std::uint32_t readers : plan.readers) slots->push_back(std::make_unique<ReadSlot>(readers));
  slots->push_back(std::make_unique<ReadSlot>(kFastReaders));
  return slots;
}

namespace {

using Owned = std::vector<std::uint8_t>;

BytesRef share(Owned bytes) { return std::make_shared<const Owned>(std::move(bytes)); }

// Dereferences cache.reader, so callers check first that the worker has a read plan.
ReadSlot& slot_of(VerdictCache& cache, std::size_t slot) { return *(*cache.reader->slots)[slot]; }

// The side store's copy of `i`, when it has one whose bytes pass their check.
std::optional<Owned> read_side(VerdictCache& cache, const media::Media& m) {
  const sidestore::SideStore* store = cache.context->side_store;
  if (!store || store->entries.empty() || !sidestore::has_blob(store, m.blake3)) return std::nullopt;
  auto read = [&] { return sidestore::read_blob(*store, m.blake3); };
  return cache.reader ? read_under_slot(slot_of(cache, cache.reader->side_slot), read) : read();
}

// One device read of file `r` (under its slot when the worker has a plan), counted.
Result<Owned> read_device(VerdictCache& cache, std::size_t r) {
  if (!cache.source_file) cache.source_file.emplace();
  const auto& m = cache.context->media[r];
  auto read = [&] { return media::read_media_bytes(*cache.source_file, m, cache.context->params.max_file_bytes); };
  // The slot is that of the device holding `r`, which for a representative differs from the device
  // of the file that was asked for.
  auto got = cache.reader ? read_under_slot(slot_of(cache, (*cache.reader->device_of_file)[r]), read) : read();
  if (got) {
    cache.counts.files_read += 1;
    cache.counts.bytes_read += got->size();
  }
  return got;
}

// The bytes of a fast identical copy of `i`, when its BLAKE3 still matches i's key.
std::optional<Owned> read_representative(VerdictCache& cache, std::size_t i) {
  std::size_t r = (*cache.reader->representative)[i];
  if (r == i) return std::nullopt;
  auto got = read_device(cache, r);
  // The stored key may no longer describe the copy on disk, so the bytes are hashed again. A
  // failed read or a mismatch is not reported; load_bytes then reads the file itself.
  if (!got || hashio::blake3_hex(*got) != cache.context->media[i].blake3) return std::nullopt;
  return std::move(*got);
}

}  // namespace

std::expected<BytesRef, ByteReadError> load_bytes(VerdictCache& cache, std::size_t i) {
  // Kept bytes come back without counting a read or rendering the thumbnail again.
  if (auto it = cache.kept.find(i); it != cache.kept.end()) return it->second;
  const auto& m = cache.context->media[i];
  const std::uint64_t cap = cache.context->params.max_file_bytes;
  // The recorded size decides before anything is read; a file exactly at the cap still passes.
  if (m.size <= cap) {
    if (auto side = read_side(cache, m)) {
      cache.counts.side_reads += 1;
      cache.counts.side_bytes += side->size();
      return keep_bytes(cache, i, share(std::move(*side)));
    }
  } else {
    return std::unexpected(ByteReadError{ReadFailure::too_large,
                                         Error::invalid_input(std::to_string(m.size) + " bytes is over the per-file cap")});
  }
  if (cache.reader) {
    if (auto copy = read_representative(cache, i)) return keep_bytes(cache, i, share(std::move(*copy)));
  }
  auto own = read_device(cache, i);
  if (!own) return std::unexpected(ByteReadError{ReadFailure::other, std::move(own.error())});
  return keep_bytes(cache, i, share(std::move(*own)));
}

namespace {

thumbs::ThumbSource thumb_source(const media::Media& m) {
  thumbs::ThumbSource s;
  s.file_id = m.id;
  s.path = sources::join_rel_path(m.root ? *m.root : std::filesystem::path(), m.rel);
  s.zip_entry = std::string(m.entry);
  s.content_key = std::string(m.blake3);
  s.ext = std::string(m.ext);
  s.size = static_cast<std::int64_t>(m.size);
  s.orientation = m.orientation;
  return s;
}

}  // namespace

BytesRef keep_bytes(VerdictCache& cache, std::size_t i, BytesRef bytes) {
  if (cache.context->thumb_roots) {
    auto rendered = thumbs::render_bytes(*cache.context->thumb_roots, thumb_source(cache.context->media[i]),
                                         thumbs::kSmall, *bytes);
    // A render error and a thumbnail that was not newly made both leave the counter alone.
    if (rendered && *rendered) cache.counts.thumbs += 1;
  }
  // Bytes that would pass the limit are returned but not kept, and nothing is evicted for them:
  // with 20 MiB held, a 6 MiB file is left out. The contains test stops kept_bytes from growing
  // for an entry that emplace would not add.
  if (cache.reader && cache.kept_bytes + bytes->size() <= kKeptBytesMax && !cache.kept.contains(i)) {
    cache.kept_bytes += bytes->size();
    cache.kept.emplace(i, bytes);
  }
  return bytes;
}

ImageRef load_image(VerdictCache& cache, std::size_t i) {
  ImageInputs in{cache.budget, cache.reader.has_value(), {}, {}};
  in.stored_size = [&](std::size_t k) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
    const auto& m = cache.context->media[k];
    if (!m.width || !m.height) return std::nullopt;
    return std::pair{*m.width, *m.height};
  };
  in.load_bytes = [&](std::size_t k) -> std::expected<BytesRef, ReadFailure> {
    auto got = load_bytes(cache, k);
    // Only the kind of failure goes on to the image loader; the error text is dropped here.
    if (!got) return std::unexpected(got.error().kind);
    return *got;
  };
  return load_image(static_cast<WorkerImages&>(cache), in, i);
}

void forget_image(VerdictCache& cache, std::size_t i) {
  // The cast picks the overload for the base type; without it this function would call itself
  // without end.
  forget_image(static_cast<WorkerImages&>(cache), i);
  if (auto it = cache.kept.find(i); it != cache.kept.end()) {
    // The size is subtracted while the iterator is still valid, keeping kept_bytes equal to the
    // sum of the held sizes.
    cache.kept_bytes -= it->second->size();
    cache.kept.erase(it);
  }
}

}  // namespace lu::analysis
