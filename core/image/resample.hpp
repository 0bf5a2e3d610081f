// The resampling filters behind the perceptual hash and the capture signature: the
// fit-inside size rule, an exact area average, the grey conversion and Lanczos-3. Their
// results are stored in the job database and compared across scans, so every step here
// is exact and deterministic; changing one changes every stored hash.
#pragma once

#include <cstdint>
#include <utility>

#include "core/image/decode.hpp"

namespace lu::resample {

// The size of a width x height picture shrunk (or enlarged) to fit inside box x box
// keeping its aspect: factor = min(box / width, box / height), each side
// round(side x factor) and at least 1. Width and height must be at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_inside(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t box);

// Resizes to exactly width x height (each at least 1) by averaging the source pixels that
// fall in each target pixel, weighted by the area they cover; channels and layout are
// kept. Integer samples are summed exactly and rounded half up; float samples are
// averaged in double precision. Works row by row: besides the result it holds only the
// few source rows that one target row covers.
decode::Image area_average(const decode::Image& src, std::uint32_t width, std::uint32_t height);

// 8-bit grey: 0.2126 red + 0.7152 green + 0.0722 blue (grey layouts keep their one
// channel), on the 0..255 scale (16-bit samples divided by 257, floats times 255),
// rounded half up and clamped; alpha is ignored.
decode::Image to_gray8(const decode::Image& src);

// Resizes an 8-bit grey image to width x height with a Lanczos filter of radius 3
// (stretched by the scale when shrinking), horizontal pass first, kept in double
// precision between the passes, rounded half up and clamped at the end.
decode::Image lanczos3_gray8(const decode::Image& src, std::uint32_t width, std::uint32_t height);

// Resizes to exactly width x height (each at least 1) with a triangle (linear) filter,
// stretched by the scale when shrinking, so every source pixel under a target pixel
// counts; channels and layout are kept. Separable, horizontal pass first, kept in single
// precision between the passes, rounded half up and clamped to the sample type.
decode::Image triangle(const decode::Image& src, std::uint32_t width, std::uint32_t height);

}  // namespace lu::resample
