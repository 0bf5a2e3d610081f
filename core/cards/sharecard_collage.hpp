// The picture a collage tile embeds. A tile shows the middle square of a photo at 190
// pixels at most; the renderer decodes whatever it is given in full and shrinks it, so
// a 1600-pixel thumbnail costs it many times the work of the tile. The card commands
// embed instead the middle square at twice the largest tile, made once from the
// thumbnail and cached beside it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/base/error.hpp"

namespace lu::sharecard {

// Twice the largest tile (the portrait row's 190), so the photo stays sharp on screens
// that show the card at twice its size.
inline constexpr std::uint32_t kCollageSide = 380;

// The middle square of the picture (JPEG or PNG, turned upright by its own orientation),
// shrunk by area averaging to at most kCollageSide a side, never enlarged, as a JPEG of
// quality 90. This is exactly what a tile crops ("xMidYMid slice"), so the card shows
// the same. Errors: the decoder's and the encoder's.
Result<std::vector<std::uint8_t>> collage_jpeg(std::span<const std::uint8_t> image);

}  // namespace lu::sharecard
