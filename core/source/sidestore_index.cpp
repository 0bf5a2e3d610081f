/*
 * Reduces each photo to a small comparison record, searches the records seen so far for a near
 * match, and sends the bytes of matching photos to store_blob. signature_record builds the record;
 * keep_if_lookalike then takes candidates from candidates_of, lets is_pair rule some out, and
 * files the record with add_record. The band and moment tables hold positions in the records list,
 * so records must never be removed or reordered. That shared state is used under the index lock,
 * while file writes wait until it is released.
 */
#include "core/source/sidestore_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "blake3.h"
#include "date/date.h"

namespace lu::sidestore {
namespace {

// The casts come before the shifts so that a high top byte does not shift into the sign bit of an
// int. Bytes 00 04 00 00 give 1024.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// Cuts the 32-byte hash into 16 bands of two bytes, low byte first. Two hashes that differ in at
// most 15 bits share at least one whole band, which is what makes the band tables a usable first
// filter.
std::uint16_t band_value(const CompareRecord& r, int i) {
  return static_cast<std::uint16_t>(r.phash[2 * i] | r.phash[2 * i + 1] << 8);
}

// Counts differing bits, 0 to 256, in four 8-byte words. The machine's byte order does not affect
// the count.
unsigned hamming(const std::array<std::uint8_t, 32>& a, const std::array<std::uint8_t, 32>& b) {
  unsigned bits = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + 8 * i, 8);
    std::memcpy(&y, b.data() + 8 * i, 8);
    bits += static_cast<unsigned>(std::popcount(x ^ y));
  }
  return bits;
}

// Fixed-width digits of the canonical date text; none when any is not a digit.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  // Does no bounds check: the caller must have made sure that at + n lies within the text.
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "%Y-%m-%d %H:%M:%S" counted as UTC seconds since 1970; none for another form or a
// date that does not exist.
std::optional<std::int64_t> parse_utc_seconds(std::string_view s) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !se || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  date::year_month_day ymd{date::year(*y), date::month(unsigned(*mo)), date::day(unsigned(*d))};
  // Refuses dates such as 30 February before they are turned into a day count.
  if (!ymd.ok()) return std::nullopt;
  std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  int sec = std::min(*se, 59);  // a leap second counts as the second before it
  // "1970-01-02 00:01:05" gives 86400 + 60 + 5 = 86465.
  return days * 86400 + *h * 3600 + *mi * 60 + sec;
}

// Needs a record that passed pixel_digest_well_formed; with fewer than 51 bytes the last length
// would wrap. Bytes 1 and 11 to 50 stay out of the hash, so records that differ only there count
// as the same pixels.
std::array<std::uint8_t, 16> pixels_identity(std::span<const std::uint8_t> pd) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, pd.data() + 2, 1);   // colour code
  blake3_hasher_update(&h, pd.data() + 3, 8);   // width, height
  blake3_hasher_update(&h, pd.data() + 51, pd.size() - 51);  // band digests
  std::array<std::uint8_t, 16> out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

std::uint64_t camera_of(const std::string& make, const std::optional<std::string>& model) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, make.data(), make.size());
  const std::uint8_t nul = 0;
  // The separator keeps "AB" + "C" apart from "A" + "BC". A missing model hashes like an empty
  // one.
  blake3_hasher_update(&h, &nul, 1);
  if (model) blake3_hasher_update(&h, model->data(), model->size());
  std::uint8_t out[8];
  blake3_hasher_finalize(&h, out, sizeof out);
  std::uint64_t v = 0;
  // Going from the last byte down makes out[0] the lowest byte on every machine.
  for (int i = 7; i >= 0; --i) v = v << 8 | out[i];
  return v;
}

// Guards both filing and lookup in moments. Without it, photos lacking a value would meet under
// the default 0.
bool has_moment(const CompareRecord& r) { return r.has_camera && r.has_time && r.has_size; }

// The rules that rule a candidate out; true when the two form a pair.
bool is_pair(const SideIndex& index, const CompareRecord& rec, const CompareRecord& other) {
  if (other.blake3 == rec.blake3) return false;  // byte-identical: grouped by BLAKE3
  if (other.has_pixels && rec.has_pixels && other.pixels == rec.pixels) return false;
  if (other.has_camera && rec.has_camera && other.has_time && rec.has_time &&
      other.camera == rec.camera && other.time != rec.time) {
    // Subtracting as unsigned avoids signed overflow. With a window of 2, times 100 and 102 are
    // ruled out, while 100 and 103 go on to the shape test, as do equal times.
    std::uint64_t gap = other.time > rec.time ? std::uint64_t(other.time) - std::uint64_t(rec.time)
                                              : std::uint64_t(rec.time) - std::uint64_t(other.time);
    if (gap <= std::uint64_t(index.burst_window)) return false;  // neighbouring burst frames
  }
  if (other.has_size && rec.has_size && (other.width != rec.width || other.height != rec.height)) {
    // Must come before the divisions. Below, 4000x3000 and 2000x1500 have the same ratio and pass;
    // 4000x3000 and 1920x1080 differ by about 0.44 and do not.
    if (other.height == 0 || rec.height == 0) return false;
    double a = double(other.width) / other.height, b = double(rec.width) / rec.height;
    if (std::abs(a - b) > kShapeTolerance) return false;  // different shape
  }
  return true;
}

std::vector<std::uint32_t> candidates_of(const SideIndex& index, const CompareRecord& rec) REQUIRES(index.lock) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < 16; ++i) {
    auto found = index.bands[i].find(band_value(rec, i));
    // A crowded band is skipped whole, not cut short: 2000 entries are searched, 2001 are not. Its
    // photos can still be found through another band or the moment table.
    if (found == index.bands[i].end() || found->second.size() > kMaxBandList) continue;
    for (std::uint32_t m : found->second)
      if (hamming(index.records[m].phash, rec.phash) <= index.hamming_limit) out.push_back(m);
  }
  // Photos with the same camera, second and size become candidates whatever their hash distance.
  if (has_moment(rec)) {
    auto found = index.moments.find({rec.camera, rec.time, rec.width, rec.height});
    if (found != index.moments.end()) out.insert(out.end(), found->second.begin(), found->second.end());
  }
  // One photo can turn up in several bands; sorting lets unique drop the repeats and puts the
  // earliest record first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

bool pixel_digest_well_formed(std::span<const std::uint8_t> pd) {
  if (pd.size() <= 50 || pd[0] != 1 || pd[2] == 0) return false;
  if (pd.size() < 51 || (pd.size() - 51) % 16 != 0) return false;
  // Widened to 64 bits so that adding 255 cannot wrap. A height of 600 needs 3 bands, hence a
  // record of 51 + 48 = 99 bytes.
  std::uint64_t bands = (std::uint64_t(le32(pd.data() + 7)) + 255) / 256;
  return (pd.size() - 51) / 16 == bands;
}

std::optional<CompareRecord> signature_record(const scan::FileRecord& r) {
  if (!r.blake3) return std::nullopt;
  auto digest = digest_from_hex(*r.blake3);
  if (!digest || !r.phash || r.phash->size() != 32) return std::nullopt;
  CompareRecord rec;
  rec.blake3 = *digest;
  std::copy(r.phash->begin(), r.phash->end(), rec.phash.begin());
  // A malformed pixel digest or an unreadable date only leaves its flag at 0; the photo is still
  // compared by the rest.
  if (r.pixel_digest && pixel_digest_well_formed(*r.pixel_digest)) {
    rec.has_pixels = 1;
    rec.pixels = pixels_identity(*r.pixel_digest);
  }
  if (r.make) {
    rec.has_camera = 1;
    rec.camera = camera_of(*r.make, r.model);
  }
  if (auto t = r.exif_dto ? parse_utc_seconds(*r.exif_dto) : std::nullopt) {
    rec.has_time = 1;
    rec.time = *t;
  }
  if (r.width && r.height) {
    rec.has_size = 1;
    // These orientations swap the sides: 4000x3000 with orientation 6 is recorded as 3000x4000, so
    // it matches a copy whose pixels were already turned.
    bool turned = r.orientation && *r.orientation >= 5 && *r.orientation <= 8;
    rec.width = turned ? *r.height : *r.width;
    rec.height = turned ? *r.width : *r.height;
  }
  return rec;
}

void add_record(SideIndex& index, const CompareRecord& rec) {
  // The position is taken before the record is appended, so it is the one the record will get.
  auto n = static_cast<std::uint32_t>(index.records.size());
  for (int i = 0; i < 16; ++i) index.bands[i][band_value(rec, i)].push_back(n);
  if (has_moment(rec)) index.moments[{rec.camera, rec.time, rec.width, rec.height}].push_back(n);
  index.records.push_back(rec);
}

void keep_if_lookalike(SideIndex& index, CompareRecord rec, SharedBytes bytes) {
  std::vector<std::pair<Digest, SharedBytes>> writes;
  {
    // Search and filing share one lock hold. Otherwise two workers with the two halves of a pair
    // could both search before either had filed, and neither would find the other.
    MutexLock hold(index.lock);
    bool paired = false;
    // The photo is filed only after this loop, so it cannot meet itself and the reference into
    // records stays valid.
    for (std::uint32_t m : candidates_of(index, rec)) {
      CompareRecord& other = index.records[m];
      if (!is_pair(index, rec, other)) continue;
      paired = true;
      if (other.kept) continue;
      auto listed = [&](const auto& w) { return w.first == other.blake3; };
      // Identical files give several records with one digest; their bytes are queued once.
      if (std::any_of(writes.begin(), writes.end(), listed)) continue;
      auto mem = std::find_if(index.recent.begin(), index.recent.end(), listed);
      // The partner's kept flag stays 0, but the new photo still counts as paired and is stored.
      if (mem == index.recent.end()) continue;  // its bytes are gone from memory
      other.kept = 1;
      writes.emplace_back(other.blake3, mem->second);
    }
    rec.kept = paired ? 1 : 0;
    add_record(index, rec);
    if (paired) {
      // A paired photo skips the memory queue: its bytes are about to be written and no later
      // match needs them.
      writes.emplace_back(rec.blake3, bytes);
    } else if (bytes && bytes->size() <= index.memory_cap) {
      index.held += bytes->size();
      index.recent.emplace_back(rec.blake3, std::move(bytes));
      // Drops the oldest first: with a cap of 100, 90 held and 30 added, removing a front entry of
      // 40 leaves 80. The newest entry fits the cap by itself, so it is never dropped here.
      while (index.held > index.memory_cap && !index.recent.empty()) {
        index.held -= index.recent.front().second->size();
        index.recent.pop_front();
      }
    }
  }
  // Without a writer, pairing and filing still take place; only the storing is left out.
  if (!index.writer) return;
  for (const auto& [digest, data] : writes)
    if (data) store_blob(*index.writer, digest, *data);
}

}  // namespace lu::sidestore
