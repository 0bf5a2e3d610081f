// Assets: the files that belong together as one photograph (a Live Photo's still and
// video, RAW+JPEG of one shot, a file with its XMP/AAE/THM sidecars). Files join only
// within one folder of one source (inside a zip, one folder of that zip), by name, by the
// Live Photo content identifier and by dates the scan stored. Pure: never reads a file or
// the database; one pass to group by folder, then small per-folder maps.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/scan/media_record.hpp"

namespace lu::assets {

enum class AssetKind { single, live_photo, raw_jpeg, with_sidecars };

// The stored word of a kind ("single", "live_photo", "raw_jpeg", "with_sidecars").
std::string_view asset_kind_word(AssetKind kind);

struct Asset {
  std::vector<std::size_t> members;  // file indices: the primary first, then attached files in order
  std::string_view rule;             // how the members were joined (a fixed text, static storage)
  AssetKind kind = AssetKind::single;
  std::size_t primary = 0;           // the file that stands for the asset
  std::size_t size() const { return members.size(); }
};

// Every file in exactly one asset: the assets in creation order, and per file the index
// of its asset.
struct Assets {
  std::vector<Asset> list;
  std::vector<std::size_t> asset_of;
};

// Puts every file of `media` into exactly one asset. Cannot fail.
Assets join_assets(std::span<const media::Media> media);

// "content_id", "same_name+time" or "same_name" when the photo and the video pair as a
// Live Photo, none when they do not: the video must be qt, mov or mp4; two content
// identifiers must be equal ignoring ASCII case; otherwise two parseable best dates must
// lie a whole number of quarter hours apart (within 10 s, at most 14 h 1 min); a missing
// or unparseable date pairs by name alone.
std::optional<std::string_view> live_rule(const media::Media& photo, const media::Media& video);

// True for the RAW extensions dng, cr2, cr3, nef, arw, orf, rw2, raf, srw, pef (as stored).
bool is_raw_ext(std::string_view ext);

}  // namespace lu::assets
