/*
 * Judges a keeper and a member asset by their primary files, trying the cheapest evidence first:
 * hashes and recorded metadata, then the scan's pixel digests, then its signatures, and last the
 * decoded images. judge_pair stops at the first step that answers a draft; an empty answer means
 * the step cannot tell and the next one must. Digests and decoded images of equal size both end in
 * pixel_verdict, so equal pixels meet the same rules on either path. The steps change the counters
 * and the current keeper image in the worker's VerdictCache, and only read the CompareContext.
 */
#include "core/analysis/analysis_pair_verdict.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "core/analysis/analysis_payload.hpp"
#include "core/analysis/analysis_read_plan.hpp"
#include "core/analysis/similar.hpp"
#include "core/analysis/verdict_tiles.hpp"
#include "core/image/resample.hpp"
#include "core/image/verdict.hpp"
#include "core/base/diag_panic.hpp"

namespace lu::analysis {

namespace {

constexpr std::string_view kAssetLacks = "same photo, but its asset has files (Live Photo video, RAW, sidecar) the kept one lacks";
constexpr std::string_view kResaved = "small pixel differences (re-saved)";

using Size = std::pair<std::uint32_t, std::uint32_t>;

// The pair in hand: the two assets, their primary files and the pair's default class.
struct Pair {
  // This and the two media members are references into the comparison context, so a Pair must not
  // outlive it.
  const CompareContext& ctx;
  std::size_t ka, ma;  // asset indices
  std::size_t kf, mf;  // media indices of their primary files
  const media::Media& k;
  const media::Media& m;
  // Takes effect only where the pair is not settled by equal hashes or equal pixels: the class is
  // then burst, whatever the size of the difference.
  bool same_burst;
  // The result of asset_covers. Without it even byte-identical primaries stay lookalike, because
  // setting the member aside would lose its other files.
  bool covers;

  AnalysisClass default_class() const { return same_burst ? AnalysisClass::burst : AnalysisClass::lookalike; }
  StoredDraft draft(AnalysisClass v, std::optional<double> t, std::optional<double> mean,
                    std::optional<std::string> x) const {
    return StoredDraft{ma, mf, v, t, mean, std::move(x)};
  }
  // Leaves both figures empty, meaning nothing was measured. That differs from 0.0, which claims
  // that the pixels are equal.
  StoredDraft plain(std::optional<std::string> x) const { return draft(default_class(), {}, {}, std::move(x)); }
};

bool in_same_burst(const CompareContext& ctx, std::size_t ka, std::size_t ma) {
  // An asset past the end of candidate_of, or with no candidate there, belongs to no burst.
  // Otherwise the roots decide: with roots {0, 0, 2}, candidates 0 and 1 share a burst and
  // candidate 2 does not.
  if (ka >= ctx.candidate_of.size() || ma >= ctx.candidate_of.size()) return false;
  auto ck = ctx.candidate_of[ka], cm = ctx.candidate_of[ma];
  return ck && cm && ctx.burst_root[*ck] == ctx.burst_root[*cm];
}

std::string size_text(std::uint32_t w, std::uint32_t h) { return fmt::format("{}x{}", w, h); }

std::string different_size(Size m, Size k) {
  return "different size (" + size_text(m.first, m.second) + " vs " + size_text(k.first, k.second) + ")";
}

std::string copy_text(Size m, Size k) { return size_text(m.first, m.second) + " copy of " + size_text(k.first, k.second); }

std::string edited_text(double tile_max) { return fmt::format("edited or different (largest tile difference {:.1f})", tile_max); }

// Callers test the height for zero before they divide here.
double aspect(Size s) { return double(s.first) / double(s.second); }

// The match is exact: lower case and without the dot, so "JPG" or ".jpg" would count as not
// comparable.
bool comparable_ext(std::string_view ext) {
  static constexpr std::string_view kExts[] = {"jpg", "jpe", "png", "tif", "gif", "bmp", "jpeg", "tiff", "webp"};
  return std::find(std::begin(kExts), std::end(kExts), ext) != std::end(kExts);
}

// ---- step 1: what needs no stored record ----

std::optional<StoredDraft> quick_steps(const Pair& p) {
  // Equal hashes come before the burst test, so identical files within a burst can still be the
  // same photo. Both figures are 0.0 without decoding anything.
  if (p.k.blake3 == p.m.blake3) {
    if (p.covers) return p.draft(AnalysisClass::same_photo, 0.0, 0.0, "byte-identical main file");
    return p.draft(AnalysisClass::lookalike, 0.0, 0.0, std::string(kAssetLacks));
  }
  // Two different capture times within a burst mean two separate shots, so no pixels are needed.
  // Equal, missing or unreadable times prove nothing, and the pair goes on.
  if (p.same_burst && p.k.exif_dto && p.m.exif_dto) {
    auto tk = similar::parse_capture_time(*p.k.exif_dto), tm = similar::parse_capture_time(*p.m.exif_dto);
    if (tk && tm && *tk != *tm) return p.plain(std::nullopt);
  }
  if (!comparable_ext(p.k.ext) || !comparable_ext(p.m.ext))
    return p.plain("not compared pixel by pixel (." + std::string(p.k.ext) + " / ." + std::string(p.m.ext) + ")");
  auto ks = displayed_size(p.k), ms = displayed_size(p.m);
  // Only a member of no greater area and nearly the same shape goes on. Against a keeper of
  // 4000x3000 (1.333), 2000x1500 passes, while 2000x1400 (1.429) is off by more than 0.01 and
  // stops here. When a size is not recorded, the decoded sizes decide later.
  if (ks && ms && *ks != *ms) {
    std::uint64_t karea = std::uint64_t(ks->first) * ks->second, marea = std::uint64_t(ms->first) * ms->second;
    bool fits = marea <= karea && ks->second != 0 && ms->second != 0 && std::abs(aspect(*ks) - aspect(*ms)) <= 0.01;
    if (!fits) return p.plain(different_size(*ms, *ks));
  }
  return std::nullopt;
}

// ---- step 2: the scan's records ----

// The file fits the limits under which the loader would decode it.
bool within_limits(const Pair& p, const media::Media& f, bool need_size) {
  // With need_size false a file without a recorded size passes, and by_digests checks the digest's
  // decoded_bytes instead. With need_size true it fails, which by_signatures relies on before it
  // dereferences the sizes.
  const auto& params = p.ctx.params;
  if (f.size > params.max_file_bytes) return false;
  auto s = displayed_size(f);
  if (!s) return !need_size;
  return pair_memory_estimate(s->first, s->second) <= params.decode_budget / 2;
}

const PixelDigest* digest_of(const CompareContext& ctx, std::size_t f) {
  auto it = ctx.digests.find(f);
  return it == ctx.digests.end() ? nullptr : &it->second;
}

// Whether the member's data after the image holds nothing the keeper's lacks, by the
// tail digests; none when they cannot tell: the tails differ and one record digested its
// whole tail (an older build), so a camera's rewritten zero padding cannot be told from
// real data. The decoded comparison then looks at the bytes.
std::optional<bool> no_extra_tail(const PixelDigest& k, const PixelDigest& m) {
  if (!m.has_tail || k.tail_digest == m.tail_digest) return true;
  if (k.tail_trimmed && m.tail_trimmed) return false;
  return std::nullopt;
}

std::optional<StoredDraft> by_digests(const Pair& p, Counts& counts) {
  const auto& params = p.ctx.params;
  if (params.reread_proof || p.ctx.digests.empty()) return std::nullopt;
  const PixelDigest* dk = digest_of(p.ctx, p.kf);
  const PixelDigest* dm = digest_of(p.ctx, p.mf);
  if (!dk || !dm || !within_limits(p, p.k, false) || !within_limits(p, p.m, false)) return std::nullopt;
  const std::uint64_t half = params.decode_budget / 2;
  // Equal pixels are the one thing digests settle here; a difference is left to the signatures or
  // the decoder, which can say how large it is.
  if (dk->decoded_bytes > half || dm->decoded_bytes > half || !dk->same_pixels(*dm)) return std::nullopt;
  auto tail = no_extra_tail(*dk, *dm);
  if (!tail) return std::nullopt;
  // Counted only once the answer is certain. A pair that falls through is counted by the later
  // step that judges it, so pixel_checks rises at most once per pair.
  counts.pixel_checks += 1;
  counts.digest_checks += 1;
  PixelFacts facts;
  // Two images without a profile agree; a profile on one side only is a difference.
  facts.same_icc = (!dk->has_icc && !dm->has_icc) || (dk->has_icc && dm->has_icc && dk->icc_digest == dm->icc_digest);
  facts.no_extra_tail = *tail;
  facts.keeper_complete = dk->complete;
  return pixel_verdict(p.ctx, p.ka, p.ma, facts, p.same_burst, 0.0, 0.0, p.covers);
}

// The signatures' figures: raw largest and mean sample difference, and the estimates.
struct Estimate {
  double max = 0, mean = 0;
  double tile_max = 0, mean_diff = 0;
  double a = 0, b = 0;  // the tile-bound factors of the member's size
};

Estimate estimate(const StoredSignature& k, const StoredSignature& m, Size msize) {
  Estimate e;
  const std::size_t n = std::min(k.samples.size(), m.samples.size());
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double d = std::abs(double(k.samples[i]) - double(m.samples[i]));
    e.max = std::max(e.max, d);
    sum += d;
  }
  e.mean = n ? sum / double(n) : 0.0;
  const double noise = double(std::max(k.noise, m.noise)) / 16.0;
  // The floor of 1/768 keeps an estimate from ever being 0, the value that stands for proven equal
  // pixels.
  e.tile_max = std::max(std::min(0.3 * noise + 1.5 * e.max, 255.0), 1.0 / 768.0);
  e.mean_diff = std::max(0.15 * noise + e.mean, 1.0 / 768.0);
  const double w = msize.first, h = msize.second;
  // For a member of 4000x3000, a is 117 * 85.75 = 10032.75 and b is 10 * 8 = 80. A side of 256
  // pixels or less makes a zero.
  e.a = std::max(w / 32 - 8, 0.0) * std::max(h / 32 - 8, 0.0);
  e.b = std::floor((w / 32 + 8) / 16 + 2) * std::floor((h / 32 + 8) / 16 + 2);
  return e;
}

// The raw sample difference from which a pair counts as different. With the factors of 4000x3000,
// a limit of 10 and no extra, it is 10 * 2.9 * 256 * 80 / 10032.75 + 3, about 62.2.
double tile_bound(const Estimate& e, double limit, double extra) {
  // Avoids dividing by zero. No sample difference reaches infinity, so for such small images only
  // the mean can show that the pictures differ.
  if (e.a == 0) return std::numeric_limits<double>::infinity();
  return limit * 2.9 * 256 * e.b / e.a + 3 + extra;
}

// A class reached from the signatures with its text (none: the class has no text).
struct Reached {
  AnalysisClass v;
  double tile_max;
  std::optional<std::string> text;
};

// Same displayed size: only a difference the digests prove (their bands differ) is
// judged from the signatures.
std::optional<Reached> same_size_estimate(const Pair& p, const Estimate& e) {
  const PixelDigest* dk = digest_of(p.ctx, p.kf);
  const PixelDigest* dm = digest_of(p.ctx, p.mf);
  if (!dk || !dm || dk->width != dm->width || dk->height != dm->height || dk->layout != dm->layout) return std::nullopt;
  // Equal bands show no difference to judge, so the pair is left to the decoder.
  if (dk->bands == dm->bands) return std::nullopt;
  if (p.same_burst) return Reached{AnalysisClass::burst, e.tile_max, std::nullopt};
  const auto& params = p.ctx.params;
  if (e.max >= tile_bound(e, params.resaved_tile_max, 0) || e.mean >= params.resaved_mean_max * 2.9 + 3) {
    // Lifts the figure above the limit so that it agrees with the class: with a limit of 10, an
    // estimate of 6 is stored as 10.01.
    double t = std::max(e.tile_max, params.resaved_tile_max + 0.01);
    return Reached{AnalysisClass::lookalike, t, edited_text(t)};
  }
  // Only very close samples count as re-saved. Anything between this and the bounds above is too
  // uncertain and gets decoded.
  if (e.max <= 2.0 && e.mean <= 0.6) return Reached{AnalysisClass::resaved, e.tile_max, std::string(kResaved)};
  return std::nullopt;
}

std::optional<Reached> smaller_estimate(const Pair& p, const Estimate& e, Size ks, Size ms) {
  // Only a narrower member is treated as a smaller copy here.
  if (ms.first >= ks.first) return std::nullopt;
  if (!p.ctx.digests.empty()) {
    const PixelDigest* dk = digest_of(p.ctx, p.kf);
    const PixelDigest* dm = digest_of(p.ctx, p.mf);
    // When a digest's size contradicts the displayed size, the estimate is not used. A missing
    // digest does not stop it.
    if (dk && dm && (Size{dk->width, dk->height} != ks || Size{dm->width, dm->height} != ms)) return std::nullopt;
  }
  if (p.same_burst) return Reached{AnalysisClass::burst, e.tile_max, std::nullopt};
  const auto& params = p.ctx.params;
  std::string text = copy_text(ms, ks);
  // Both bounds are 1 higher than for equal sizes, so a smaller copy needs a slightly larger
  // difference to be called different.
  if (e.max >= tile_bound(e, params.smaller_tile_max, 1) || e.mean >= params.smaller_mean_max * 2.9 + 3 + 1) {
    double t = std::max(e.tile_max, params.smaller_tile_max + 0.01);
    return Reached{AnalysisClass::lookalike, t, text + ", but the pictures differ"};
  }
  if (e.max <= 2.0 && e.mean <= 0.6) return Reached{AnalysisClass::smaller_copy, e.tile_max, text};
  return std::nullopt;
}

std::optional<StoredDraft> by_signatures(const Pair& p, Counts& counts) {
  const auto& params = p.ctx.params;
  if (params.stored_verdicts.empty() || p.ctx.signatures.empty()) return std::nullopt;
  auto sk = p.ctx.signatures.find(p.kf), sm = p.ctx.signatures.find(p.mf);
  if (sk == p.ctx.signatures.end() || sm == p.ctx.signatures.end()) return std::nullopt;
  if (!within_limits(p, p.k, true) || !within_limits(p, p.m, true)) return std::nullopt;
  // Both sizes exist here, because within_limits was asked to require them.
  Size ks = *displayed_size(p.k), ms = *displayed_size(p.m);
  Estimate e = estimate(sk->second, sm->second, ms);
  auto reached = ks == ms ? same_size_estimate(p, e) : smaller_estimate(p, e, ks, ms);
  if (!reached) return std::nullopt;
  const auto& accepted = params.stored_verdicts;
  // A class the parameters do not accept is dropped and the pair goes on to be decoded. Only
  // stored_declined rises, since the decoded step does its own counting.
  if (std::find(accepted.begin(), accepted.end(), reached->v) == accepted.end()) {
    counts.stored_declined += 1;
    return std::nullopt;
  }
  counts.pixel_checks += 1;
  counts.stored_checks += 1;
  std::string text = reached->text ? *reached->text + " (estimated from the scan)" : "estimated from the scan";
  return p.draft(reached->v, reached->tile_max, e.mean_diff, std::move(text));
}

// ---- step 3: decoded images ----

bool small_tail(const Bytes& tail) {
  // Zero bytes are ignored however many there are: a long run of zeros with 16 other bytes passes,
  // with 17 it does not.
  return std::count_if(tail.begin(), tail.end(), [](std::uint8_t b) { return b != 0; }) <= 16;
}

// The same data after both images, whatever zero padding a metadata editor rewrote.
bool same_tail(const Bytes& k, const Bytes& m) {
  auto a = verdict::trim_zero_padding(k), b = verdict::trim_zero_padding(m);
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The keeper's image in the cache's current slot, loaded when it is not there.
std::optional<std::string> ensure_keeper(VerdictCache& cache, const Pair& p) {
  if (!cache.current || cache.current->index != p.kf) {
    cache.current.reset();  // the old keeper goes back before the new one is loaded
    cache.current = CurrentImage{p.kf, load_image(cache, p.kf)};
  }
  // A failed keeper stays in the slot, so further pairs with it get the same message without
  // another load.
  const ImageRef& k = cache.current->image;
  if (!k->ok()) return "kept file: " + std::string(k->failure->message);
  return std::nullopt;
}

// Handles images that compare_tiles could not match as they are. The keeper is shrunk to the
// member's exact size and compared again. Width and shape are checked on the decoded pixels
// because the recorded sizes may have been missing.
StoredDraft smaller_decoded(const Pair& p, const LoadedImage& k, const LoadedImage& m) {
  Size ks{k.pixels.width, k.pixels.height}, ms{m.pixels.width, m.pixels.height};
  if (ks.second == 0 || ms.second == 0 || ks.first <= ms.first || std::abs(aspect(ks) - aspect(ms)) > 0.01)
    return p.plain(different_size(ms, ks));
  decode::Image shrunk = resample::triangle(k.pixels, ms.first, ms.second);
  auto diff = verdict::compare_tiles(shrunk, m.pixels);
  if (!diff) return p.plain(different_size(ms, ks));
  if (p.same_burst) return p.draft(AnalysisClass::burst, diff->tile_max, diff->mean_diff, std::nullopt);
  const auto& params = p.ctx.params;
  std::string text = copy_text(ms, ks);
  // Both limits must hold; one local edit can break the tile limit while the mean stays low.
  if (diff->tile_max <= params.smaller_tile_max && diff->mean_diff <= params.smaller_mean_max)
    return p.draft(AnalysisClass::smaller_copy, diff->tile_max, diff->mean_diff, text);
  return p.draft(AnalysisClass::lookalike, diff->tile_max, diff->mean_diff, text + ", but the pictures differ");
}

StoredDraft decoded(VerdictCache& cache, const Pair& p) {
  if (auto failed = ensure_keeper(cache, p)) return p.plain(std::move(*failed));
  ImageRef m = load_image(cache, p.mf);
  // Loading may have given the keeper back to make room; it is loaded again then.
  if (auto failed = ensure_keeper(cache, p)) return p.plain(std::move(*failed));
  if (!m->ok()) return p.plain(std::string(m->failure->message));
  cache.counts.pixel_checks += 1;
  // This reference may be taken only after the last load: load_image can reset the current slot
  // and destroy the image it would point to.
  const LoadedImage& k = *cache.current->image;
  auto diff = verdict::compare_tiles(k.pixels, m->pixels);
  if (!diff) return smaller_decoded(p, k, *m);
  PixelFacts facts;
  facts.same_icc = (!k.icc && !m->icc) || (k.icc && m->icc && *k.icc == *m->icc);
  // The bytes are at hand here, so a few stray ones are tolerated, which the digests cannot do.
  facts.no_extra_tail = small_tail(m->trailing) || same_tail(k.trailing, m->trailing);
  facts.keeper_complete = k.complete;
  return pixel_verdict(p.ctx, p.ka, p.ma, facts, p.same_burst, diff->tile_max, diff->mean_diff, p.covers);
}

}  // namespace

// Computed in 128 bits and capped, because two 32-bit sides times 6 can pass 64 bits and would
// wrap to a small number that fits the budget. 4000x3000 gives 72,000,000 + 1,048,576 = 73,048,576
// bytes.
std::uint64_t pair_memory_estimate(std::uint32_t w, std::uint32_t h) {
  unsigned __int128 bytes = (unsigned __int128)w * h * 3 * 2 + 1'048'576;
  return bytes > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                           : static_cast<std::uint64_t>(bytes);
}

// Files are matched by content hash, not by name. The member's primary is skipped because the
// pair's verdict compares it, so an asset with no other file is always covered.
bool asset_covers(const CompareContext& ctx, std::size_t keeper, std::size_t member) {
  const auto& ka = ctx.assets[keeper];
  const auto& ma = ctx.assets[member];
  for (std::size_t f : ma.members) {
    if (f == ma.primary) continue;
    auto key = ctx.media[f].blake3;
    bool held = std::any_of(ka.members.begin(), ka.members.end(), [&](std::size_t g) { return ctx.media[g].blake3 == key; });
    if (!held) return false;
  }
  return true;
}

StoredDraft pixel_verdict(const CompareContext& ctx, std::size_t keeper, std::size_t member, const PixelFacts& facts,
                          bool same_burst, double tile_max, double mean_diff, bool covers) {
  const media::Media& k = ctx.media[ctx.assets[keeper].primary];
  const std::size_t mf = ctx.assets[member].primary;
  const media::Media& m = ctx.media[mf];
  auto draft = [&](AnalysisClass v, std::optional<std::string> x) {
    return StoredDraft{member, mf, v, tile_max, mean_diff, std::move(x)};
  };
  auto kept_kinds = payload_kinds(k);
  bool no_extra = facts.no_extra_tail;
  // The "trailing" kind is left out because no_extra_tail already compared those bytes. The binary
  // search needs payload_kinds to answer in sorted order.
  for (const auto& kind : payload_kinds(m)) {
    if (kind != "trailing" && !std::binary_search(kept_kinds.begin(), kept_kinds.end(), kind)) no_extra = false;
  }
  // The only way to same_photo from pixels, and it asks for a difference of exactly 0. It precedes
  // the burst test, so equal pixels within a burst are settled here too.
  if (facts.keeper_complete && tile_max == 0 && facts.same_icc && no_extra && decodes_cleanly(k)) {
    if (covers) return draft(AnalysisClass::same_photo, std::nullopt);
    return draft(AnalysisClass::lookalike, std::string(kAssetLacks));
  }
  if (same_burst) return draft(AnalysisClass::burst, std::nullopt);
  // Names the first condition that failed. The last branch is reached when the keeper is
  // incomplete or does not decode cleanly.
  std::string text;
  if (tile_max != 0) text = kResaved;
  else if (!facts.same_icc) text = "same pixels, different ICC colour profile";
  else if (!no_extra) text = "same pixels, but the copy has embedded data (Motion Photo, gain map) the kept file lacks";
  else text = "same pixels, but the kept file does not decode cleanly";
  if (tile_max <= ctx.params.resaved_tile_max && mean_diff <= ctx.params.resaved_mean_max)
    return draft(AnalysisClass::resaved, std::move(text));
  // Past either limit the reason found above is dropped for the measured tile difference.
  return draft(AnalysisClass::lookalike, edited_text(tile_max));
}

StoredDraft judge_pair(VerdictCache& cache, std::size_t keeper, std::size_t member) {
  const CompareContext& ctx = *cache.context;
  const std::size_t kf = ctx.assets[keeper].primary, mf = ctx.assets[member].primary;
  const Pair p{ctx, keeper, member, kf, mf, ctx.media[kf], ctx.media[mf], in_same_burst(ctx, keeper, member),
               asset_covers(ctx, keeper, member)};
  // The order matters for cost and for the counters: each step runs only when those before it gave
  // no answer, and only the last one loads images.
  StoredDraft d = [&] {
    if (auto q = quick_steps(p)) return *q;
    if (auto q = by_digests(p, cache.counts)) return *q;
    if (auto q = by_signatures(p, cache.counts)) return *q;
    return decoded(cache, p);
  }();
  // A member judged the same photo is set aside as a copy of its keeper: never one whose
  // pixels differ from the keeper's by any amount.
  LU_ASSERT(d.v != AnalysisClass::same_photo || d.t == std::optional<double>(0.0));
  return d;
}

}  // namespace lu::analysis
