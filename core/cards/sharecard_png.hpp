// The PNG of a rendered card: cairo's premultiplied pixels written as 8-bit straight
// RGBA with libpng. A card is mostly flat colour and each one is made once and shown
// once, so it is written with fast settings (zlib level 1, the Sub filter on every row)
// rather than squeezed: a fraction of the time of the default settings for a file about
// a tenth larger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/error.hpp"

namespace lu::sharecard {

// `pixels` holds `height` rows of `stride` bytes, each pixel a native-endian 32-bit
// word of premultiplied alpha, red, green and blue (cairo's ARGB32). Errors: libpng's
// message.
Result<std::string> encode_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                               std::size_t stride);

}  // namespace lu::sharecard
