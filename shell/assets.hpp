// The front-end files embedded in the executable, brotli-compressed at build time, and
// the headers they are served with. Assumes small files (a page, scripts, sounds).
// Never serves a file that is not in the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lu::shell {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-1a2b.js", ...
  std::string_view mime;
  const std::uint8_t* data;  // brotli stream
  std::size_t size;          // compressed bytes
  std::size_t raw_size;      // bytes after decompression
};

// The table generated from ui's build output; defined only in the executable.
std::span<const Asset> embedded_assets();

// The asset for a request path ("/" means "/index.html"), or none.
const Asset* find_asset(std::span<const Asset> table, std::string_view path);

// The decompressed bytes of an asset, or none when the stream is damaged or its size
// differs from the recorded one.
std::optional<std::string> asset_bytes(const Asset& asset);

// Media type for a file name, from its extension ("application/octet-stream" otherwise).
std::string_view mime_for(std::string_view name);

// The Content-Security-Policy of every page answer: nothing from elsewhere, no inline
// script, no plug-ins, no framing.
std::string_view content_security_policy();

}  // namespace lu::shell
