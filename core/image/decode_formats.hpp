// Internal to the decoders: one header reader and one decoder per format, and the
// size checks they share. Callers outside core/decode*.cpp use core/decode.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/image/decode.hpp"

namespace lu::decode::detail {

using ByteSpan = std::span<const std::uint8_t>;

Result<Header> jpeg_header(ByteSpan bytes, std::uint64_t alloc_limit);
Result<Decoded> jpeg_decode(ByteSpan bytes, const Options& options);
Result<Header> png_header(ByteSpan bytes, std::uint64_t alloc_limit);
Result<Decoded> png_decode(ByteSpan bytes, const Options& options);
Result<Header> gif_header(ByteSpan bytes, std::uint64_t alloc_limit);
Result<Decoded> gif_decode(ByteSpan bytes, const Options& options);
Result<Header> webp_header(ByteSpan bytes, std::uint64_t alloc_limit);
Result<Decoded> webp_decode(ByteSpan bytes, const Options& options);
Result<Header> tiff_header(ByteSpan bytes, std::uint64_t alloc_limit);
Result<Decoded> tiff_decode(ByteSpan bytes, const Options& options);
Result<Header> bmp_header(ByteSpan bytes, std::uint64_t alloc_limit);
Result<Decoded> bmp_decode(ByteSpan bytes, const Options& options);

// Versions of the libraries, for the decoder identity.
std::string jpeg_version();
std::string png_version();
std::string gif_version();
std::string webp_version();
std::string tiff_version();

// "could not decode <format>: <what>" as invalid_data.
Error corrupt(std::string_view format, std::string_view what);

// width x height x bytes per pixel, saturating at UINT64_MAX.
std::uint64_t pixel_bytes(std::uint64_t width, std::uint64_t height, unsigned bpp);

// invalid_input "<format> image of W x H needs more than the allowed N bytes" when
// `need` passes `limit`.
Status check_limit(std::string_view format, std::uint32_t width, std::uint32_t height,
                   std::uint64_t need, std::uint64_t limit);

// An Image of the given size and layout with zeroed pixels; the caller has checked the
// size against its limit.
Image blank_image(std::uint32_t width, std::uint32_t height, ColorType color);

}  // namespace lu::decode::detail
