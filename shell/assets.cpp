/*
 * Finds a request path in a table of compressed files and unpacks the match into a new string on
 * each call, with no cache. The media type is chosen by file name suffix, and the page policy is
 * one fixed text. No function here keeps state.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace lu::shell {

// The result points into the table's storage and must not outlive it.
const Asset* find_asset(std::span<const Asset> table, std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const Asset& a : table) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

std::optional<std::string> asset_bytes(const Asset& asset) {
  std::string out(asset.raw_size, '\0');
  // Goes in as the room available and comes back as the bytes written, so a longer stream fails in
  // the decoder and a shorter one fails the size comparison.
  size_t decoded = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.raw_size) {
    return std::nullopt;
  }
  return out;
}

std::string_view mime_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".mp3", "audio/mpeg"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  }};
  for (const auto& [ext, type] : kTypes) {
    // The size check keeps the subtraction from wrapping on short names. Case matters: "a.PNG"
    // gets the fallback type.
    if (name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

std::string_view content_security_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
         "media-src 'self' data: blob:; font-src 'self'; connect-src 'self'; object-src 'none'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace lu::shell
