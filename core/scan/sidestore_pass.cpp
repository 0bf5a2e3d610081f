#include "core/scan/sidestore_pass.hpp"

#include <array>
#include <memory>

#include "core/image/pixel_digest.hpp"
#include "core/source/read.hpp"
#include "core/source/sidestore_index.hpp"
#include "core/source/sidestore_takeout.hpp"
#include "core/copy/staging.hpp"

namespace lu::sidestore {

namespace {

// Takes one item off the waiting count (never below 0) and answers what is left.
std::uint64_t take_waiting(std::atomic<std::uint64_t>& waiting) {
  std::uint64_t now = waiting.load();
  while (now > 0 && !waiting.compare_exchange_weak(now, now - 1)) {
  }
  return now > 0 ? now - 1 : 0;
}

bool digest_wanted(const PassContext& ctx, std::uint64_t left) {
  switch (ctx.options.side_decode_mode) {
    case SideDecodeMode::on: return true;
    case SideDecodeMode::automatic: return left < ctx.wait_limit;
    case SideDecodeMode::off: return false;
  }
  return false;
}

void compute_digest(const read::SourceBytes& bytes, scan::FileRecord& rec, PassContext& ctx) {
  if (auto pd = pixel_digest::compute(bytes.head, ctx.decode_gate, kDecodeLimit)) rec.pixel_digest = std::move(*pd);
}

// The whole read with its decode, and the pixel digest when asked.
void read_decoding(const read::SourceBytes& bytes, scan::FileRecord& rec, bool digest, PassContext& ctx) {
  read::read_file(bytes, rec.ext, rec.kind, ctx.decode_gate, rec);
  if (digest) compute_digest(bytes, rec, ctx);
}

DecodedValues values_of(const scan::FileRecord& rec, bool digest_tried) {
  return DecodedValues{rec.decode_ok,    rec.width,        rec.height, rec.phash,        rec.signature,
                       digest_tried,     rec.pixel_digest, true,       rec.ends_with_eoi, rec.embedded_payload};
}

bool starts_as_jpeg(const Bytes& head) { return head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8; }

// Whether the known values answer for the JPEG marker walk of these bytes: a JPEG's walk
// always says whether it reached its end, so a JPEG row without that answer (stored
// before it was recorded) is walked again.
bool end_answered(const DecodedValues& known, const Bytes& head) {
  return known.end_known && (known.ends_with_eoi || !starts_as_jpeg(head));
}

// A decodable photo with a full BLAKE3: its metadata from its own bytes (cheap), the
// decode results from the share when it knows them, else from a decode left with it.
void read_shared(const read::SourceBytes& bytes, scan::FileRecord& rec, bool wanted, PassContext& ctx) {
  const std::string& key = *bytes.blake3;
  std::optional<DecodedValues> known = ctx.decode_share->find(key, bytes.size);
  if (!known) {
    read_decoding(bytes, rec, wanted, ctx);
    ctx.decode_share->keep(key, bytes.size, values_of(rec, wanted));
    return;
  }
  const bool end = end_answered(*known, bytes.head);
  read::read_metadata(bytes, rec.kind, rec, end ? read::JpegWalk::skip : read::JpegWalk::walk);
  if (end) {
    rec.ends_with_eoi = known->ends_with_eoi;
    rec.embedded_payload = std::move(known->embedded_payload);  // the XMP mark included
  }
  rec.decode_ok = known->decode_ok;
  rec.width = known->width;
  rec.height = known->height;
  rec.phash = std::move(known->phash);
  rec.signature = std::move(known->signature);
  if (!wanted) return;
  if (known->digest_tried) {
    rec.pixel_digest = std::move(known->pixel_digest);
    return;
  }
  // Decoding ahead is worth it only beside a decode the file needs anyway. A copy needs
  // none: the pool runs short of work because copies are cheap, not because it is idle,
  // and a digest for it would be a full decode at every copy of a second source (about
  // 3 ms each for a 12-megapixel photo) that the content's first file went without.
  if (ctx.options.side_decode_mode != SideDecodeMode::on) return;
  compute_digest(bytes, rec, ctx);
  ctx.decode_share->keep(key, bytes.size, values_of(rec, true));
}

}  // namespace

bool is_decodable_ext(std::string_view ext) {
  static constexpr std::array<std::string_view, 9> kDecodable = {"jpg", "jpe", "jpeg", "png", "tif",
                                                                 "tiff", "gif", "bmp", "webp"};
  for (auto d : kDecodable)
    if (ext == d) return true;
  return false;
}

bool complete_in_memory(const read::SourceBytes& bytes) {
  return !bytes.light_key && bytes.tail.empty() && bytes.head.size() == bytes.size;
}

void process_file(PassItem item, PassContext& ctx) {
  read::finish_hash(item.bytes);
  const bool wanted = digest_wanted(ctx, take_waiting(ctx.side_pending));
  scan::FileRecord& rec = item.record;
  const bool photo = rec.kind == "photo";
  const bool complete = complete_in_memory(item.bytes);
  const bool decodable = photo && is_decodable_ext(rec.ext) && complete;
  if (decodable && ctx.decode_share && item.bytes.blake3)
    read_shared(item.bytes, rec, wanted, ctx);
  else
    read_decoding(item.bytes, rec, wanted && decodable, ctx);

  // Staging and the side store share one buffer: the head moves into it, never copied.
  const bool hand_on = (photo || rec.kind == "video") && !rec.ledger && complete;
  const auto& staging = ctx.options.staging;
  const auto& index = ctx.options.side_index;
  const bool stage = staging && hand_on && rec.blake3;
  const bool consider = index && decodable && rec.phash;
  SharedBytes shared;
  if (stage || consider) shared = std::make_shared<const Bytes>(std::move(item.bytes.head));
  if (stage) staging::offer(*staging, rec.blake3, shared);
  if (consider)
    if (auto compare = signature_record(rec)) keep_if_lookalike(*index, *compare, shared);

  if (item.takeout_json) read_takeout_json(item.bytes.head, rec);

  item.bytes = read::SourceBytes{};
  shared.reset();
  item.reservation.release();
  ctx.send_record(std::move(item.record));
}

}  // namespace lu::sidestore
