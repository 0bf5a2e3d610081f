// Keeper choice: of several copies of one photo, the one that stays in the new library,
// and the sentence that tells a person why. The ranking is a total order (it ends with
// the row id), so every run keeps the same copy. Pure: reads only the loaded records.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/scan/media_record.hpp"

namespace lu::keeper {

// The ranking of one copy; a smaller key is a better keeper. Fields compare in order,
// each only when all before it are equal.
struct KeeperKey {
  bool damaged = false;          // prefer false
  bool no_payload = false;       // prefer false
  std::uint64_t asset_size = 0;  // prefer larger
  std::uint64_t area = 0;        // prefer larger
  std::uint8_t meta_score = 0;   // prefer larger (trusted date, location)
  bool edited = false;           // prefer false
  bool no_album = false;         // prefer false
  std::uint64_t display_chars = 0;  // prefer fewer
  std::string_view display;         // prefer smaller by bytes
  std::int64_t id = 0;              // prefer smaller
};

// True when `a` ranks before `b`.
bool operator<(const KeeperKey& a, const KeeperKey& b);

// The key of a file whose asset has `asset_size` files.
KeeperKey keeper_key(const media::Media& file, std::uint64_t asset_size);

// Look-alikes (re-saves, conversions, smaller copies) are not the same bytes, so two of
// the same size can differ in what a person cares about: the camera's own file against a
// re-save or a conversion that lost its EXIF, a quality-95 file against its quality-70
// re-save. Among copies of equal area these two come before the date and place score:
// a date or place the other copy has is carried over to the keeper by the merge plan,
// lost camera data and lost detail are not. Exact copies keep the plain key.
struct LookalikeKey {
  KeeperKey key;
  bool not_camera = false;  // prefer false: see camera_original
  bool outweighed = false;  // prefer false: a copy of equal area and format has more bytes
};

// True when `a` ranks before `b`.
bool operator<(const LookalikeKey& a, const LookalikeKey& b);

// A look-alike cluster's member: the file and the number of files of its asset.
struct Candidate {
  const media::Media* file = nullptr;
  std::uint64_t asset_size = 0;
};

// The keys of a cluster's members, in their order; outweighed is judged among them.
std::vector<LookalikeKey> lookalike_keys(std::span<const Candidate> members);

// True when the file carries the camera's own data: make, model and original date in EXIF.
bool camera_original(const media::Media& file);

// True when the best date came from the camera or from Takeout: date_source is one of
// exif_original, exif_digitized, quicktime, takeout_json.
bool trusted_date(const media::Media& file);

// True for an edited copy: the file name (last component of the entry, else of rel) is
// an edited name in one of Takeout's languages, or holds "-edited" in any letter case.
bool is_edited_copy(const media::Media& file);

// Another member of the keeper's group, with the number of files of its asset.
struct OtherCopy {
  const media::Media* file = nullptr;
  std::uint64_t asset_size = 0;
};

// "Kept: " and the reasons this keeper beat the others, joined by ", ": where it comes
// from, then what it has that at least one other copy lacks (decodes cleanly, embedded
// data, complete asset, larger, camera data, more detail, GPS, original date, album); with none of those, that
// the copies are identical and its path is the shortest, or only the shortest path.
std::string keeper_reason(const media::Media& keeper, std::uint64_t keeper_asset_size,
                          std::span<const OtherCopy> others);

}  // namespace lu::keeper
