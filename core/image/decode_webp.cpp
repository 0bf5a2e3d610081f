// WebP through libwebp and its demuxer: the first frame only, placed on the canvas.
// Still images with alpha and every animation give RGBA, others RGB. The ICCP and EXIF
// chunks give the profile and the orientation.
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

#include "core/image/decode_formats.hpp"

namespace lu::decode::detail {

namespace {

struct DemuxCloser {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
using DemuxPtr = std::unique_ptr<WebPDemuxer, DemuxCloser>;

// Held by both entry points while they read. The destructor body runs before the members go, so
// the iterator is released while its demuxer still exists. The frame's fragment points into the
// caller's bytes, which must outlive this object.
struct Opened {
  DemuxPtr demux;
  WebPIterator frame{};
  bool has_frame = false;
  Header header;
  ~Opened() {
    if (has_frame) WebPDemuxReleaseIterator(&frame);
  }
};

Status open(ByteSpan bytes, Opened& o) {
  WebPData data{bytes.data(), bytes.size()};
  o.demux.reset(WebPDemux(&data));
  if (!o.demux) return fail(corrupt("WebP", "bad or truncated container"));
  // Frame numbers start at 1 in libwebp; 0 would ask for the last frame.
  if (!WebPDemuxGetFrame(o.demux.get(), 1, &o.frame)) return fail(corrupt("WebP", "no frame"));
  // Set only now, so that the destructor never releases an iterator that was not filled.
  o.has_frame = true;
  const std::uint32_t w = WebPDemuxGetI(o.demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t h = WebPDemuxGetI(o.demux.get(), WEBP_FF_CANVAS_HEIGHT);
  const std::uint32_t flags = WebPDemuxGetI(o.demux.get(), WEBP_FF_FORMAT_FLAGS);
  if (w == 0 || h == 0) return fail(corrupt("WebP", "empty canvas"));
  const bool rgba = (flags & ANIMATION_FLAG) || o.frame.has_alpha;
  o.header = {Format::webp, w, h, rgba ? ColorType::rgba8 : ColorType::rgb8, false};
  return {};
}

// Copies the first chunk of that name, so the result outlives the iterator and the demuxer. An
// absent chunk and an empty one both give none.
std::optional<Bytes> chunk(WebPDemuxer* d, const char* fourcc) {
  WebPChunkIterator it;
  std::optional<Bytes> out;
  if (WebPDemuxGetChunk(d, fourcc, 1, &it)) {
    if (it.chunk.size > 0) out = Bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  return out;
}

// EXIF offsets count from the TIFF header, so a prefix has to go before parsing. A chunk without
// it is passed on whole.
std::optional<std::uint32_t> orientation_of(const Bytes& exif) {
  std::span<const std::uint8_t> t(exif);
  // Some writers keep the JPEG-style "Exif\0\0" prefix in the chunk.
  if (t.size() >= 6 && std::memcmp(t.data(), "Exif\0\0", 6) == 0) t = t.subspan(6);
  return exif_orientation(t);
}

// Decodes one frame's bitstream into `out` at (left, top).
Status decode_frame(const WebPIterator& f, Image& out) {
  const unsigned bpp = bytes_per_pixel(out.color);
  const bool whole = f.x_offset == 0 && f.y_offset == 0 && std::uint32_t(f.width) == out.width &&
                     std::uint32_t(f.height) == out.height;
  // A frame that fills the canvas is decoded straight into the image, with no second buffer.
  if (whole) {
    auto* p = bpp == 4 ? WebPDecodeRGBAInto(f.fragment.bytes, f.fragment.size, out.data.data(), out.data.size(), int(out.row_bytes()))
                       : WebPDecodeRGBInto(f.fragment.bytes, f.fragment.size, out.data.data(), out.data.size(), int(out.row_bytes()));
    if (!p) return fail(corrupt("WebP", "bad bitstream"));
    return {};
  }
  // The negative tests are needed because the cast turns -1 into a huge number whose sum can wrap.
  // The sums are 64-bit: at x 60, a 50-wide frame on a 100-wide canvas gives 110 and is refused.
  if (f.x_offset < 0 || f.y_offset < 0 || std::uint64_t(f.x_offset) + f.width > out.width ||
      std::uint64_t(f.y_offset) + f.height > out.height)
    return fail(corrupt("WebP", "frame outside the canvas"));
  Image frame = blank_image(f.width, f.height, out.color);
  auto* p = bpp == 4 ? WebPDecodeRGBAInto(f.fragment.bytes, f.fragment.size, frame.data.data(), frame.data.size(), int(frame.row_bytes()))
                     : WebPDecodeRGBInto(f.fragment.bytes, f.fragment.size, frame.data.data(), frame.data.size(), int(frame.row_bytes()));
  if (!p) return fail(corrupt("WebP", "bad bitstream"));
  // Rows are copied one by one because the frame and canvas strides can differ. With 400-byte RGBA
  // canvas rows, a frame at (10, 5) starts at byte 5 x 400 + 10 x 4 = 2040.
  for (std::uint32_t y = 0; y < frame.height; ++y)
    std::memcpy(out.data.data() + (std::size_t(f.y_offset) + y) * out.row_bytes() + std::size_t(f.x_offset) * bpp,
                frame.data.data() + std::size_t{y} * frame.row_bytes(), frame.row_bytes());
  return {};
}

}  // namespace

Result<Header> webp_header(ByteSpan bytes, std::uint64_t) {
  Opened o;
  if (auto r = open(bytes, o); !r) return fail(r.error());
  return o.header;
}

Result<Decoded> webp_decode(ByteSpan bytes, const Options& options) {
  Opened o;
  if (auto r = open(bytes, o); !r) return fail(r.error());
  const Header& h = o.header;
  auto need = pixel_bytes(h.width, h.height, bytes_per_pixel(h.color));
  // Must stay ahead of blank_image: the canvas size comes from the file and decides how much is
  // allocated.
  if (auto r = check_limit("WebP", h.width, h.height, need, options.alloc_limit); !r) return fail(r.error());
  Decoded out;
  out.image = blank_image(h.width, h.height, h.color);
  if (auto r = decode_frame(o.frame, out.image); !r) return fail(r.error());
  if (options.want_metadata) {
    out.icc = chunk(o.demux.get(), "ICCP");
    if (auto exif = chunk(o.demux.get(), "EXIF")) out.orientation = orientation_of(*exif);
  }
  return out;
}

std::string webp_version() {
  // libwebp packs major, minor and revision into one byte each: 0x010203 reads as "1.2.3".
  const int v = WebPGetDecoderVersion();
  return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xff) + "." + std::to_string(v & 0xff);
}

}  // namespace lu::decode::detail
