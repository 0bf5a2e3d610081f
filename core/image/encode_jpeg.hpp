// Encoding 8-bit RGB pixels as a baseline JPEG in memory: the thumbnails and the AI
// names' contact sheets.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/error.hpp"
#include "core/image/decode.hpp"
#include "core/base/diag_panic.hpp"

namespace lu::encode {

// 8-bit RGB of any layout: grey spread over the three, alpha dropped, 16-bit samples
// divided by 257 and floats scaled from 0..1, both rounded.
decode::Image to_rgb8(const decode::Image& src);

// `rgb` must be ColorType::rgb8; `quality` is libjpeg's 1..100. A failure carries
// libjpeg's own message.
Result<std::vector<std::uint8_t>> jpeg(const decode::Image& rgb, int quality);

}  // namespace lu::encode
