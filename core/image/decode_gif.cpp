// GIF through giflib's record reader: the first frame only, painted on the logical
// screen. A frame with a transparent colour gives RGBA (transparent outside the frame),
// any other RGB on the background colour. Animations are never decoded past frame one.
#include <algorithm>
#include <cstring>
#include <memory>

#include <gif_lib.h>

#include "core/image/decode_formats.hpp"

namespace lu::decode::detail {

namespace {

// The cursor behind giflib's read callback. It borrows the caller's bytes, so the span has to
// outlive the GIF handle. read_input keeps pos at or below size.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

// Hands giflib up to n bytes and advances the cursor. A negative n counts as 0, and the result is
// short near the end: with 10 bytes left, a request for 16 copies 10 and returns 10, and the next
// call returns 0.
int read_input(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<Input*>(gif->UserData);
  std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), in->size - in->pos);
  std::memcpy(out, in->data + in->pos, take);
  in->pos += take;
  return static_cast<int>(take);
}

struct GifCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "unknown error";
}

// Everything known once the first image descriptor has been read.
struct FirstFrame {
  GifPtr gif;
  // DGifOpen keeps the address of this member, so a FirstFrame has to stay where it is once
  // opened. Both callers hold it as a local and pass it by reference.
  Input input{};
  // Palette index of the transparent colour. -1 stands for none, a value no pixel index can equal.
  int transparent = -1;
  Header header;
};

// Walks the records up to the first image descriptor and reads it, which leaves the handle at the
// start of that frame's pixel data, ready for DGifGetLine. No pixels are decoded here, so
// gif_header can stop after it.
Result<void> open_first_frame(ByteSpan bytes, FirstFrame& f) {
  f.input = {bytes.data(), bytes.size(), 0};
  int err = 0;
  f.gif.reset(DGifOpen(&f.input, read_input, &err));
  if (!f.gif) return fail(corrupt("GIF", gif_error(err)));
  GifFileType* g = f.gif.get();
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return fail(corrupt("GIF", gif_error(g->Error)));
    if (type == TERMINATE_RECORD_TYPE) return fail(corrupt("GIF", "no image in the file"));
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return fail(corrupt("GIF", gif_error(g->Error)));
    // ext[0] is the block's length byte and its data starts at ext + 1. A later control block
    // ahead of the image overwrites the index, and one without the transparency flag sets it back
    // to -1.
    if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
      GraphicsControlBlock gcb;
      if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) f.transparent = gcb.TransparentColor;
    }
    // The remaining sub-blocks have to be read until ext becomes null, or the next record type
    // would be taken from the middle of this extension.
    while (ext) {
      if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return fail(corrupt("GIF", gif_error(g->Error)));
    }
  }
  if (DGifGetImageDesc(g) == GIF_ERROR) return fail(corrupt("GIF", gif_error(g->Error)));
  const GifImageDesc& d = g->Image;
  if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) return fail(corrupt("GIF", "bad frame size"));
  // A frame that sticks out of the logical screen widens the canvas rather than being cut.
  const auto w = static_cast<std::uint32_t>(std::max(g->SWidth, d.Left + d.Width));
  // A 100-row screen with a 50-row frame at Top 80 gives max(100, 130) = 130 rows, so paint_row
  // stays inside the image.
  const auto h = static_cast<std::uint32_t>(std::max(g->SHeight, d.Top + d.Height));
  f.header = {Format::gif, w, h, f.transparent >= 0 ? ColorType::rgba8 : ColorType::rgb8, false};
  return {};
}

void fill_background(Image& img, const GifFileType* g, bool alpha) {
  if (alpha) return;  // already transparent black
  const ColorMapObject* map = g->SColorMap;
  // Without a global map, or with an index outside it, the canvas keeps its zeroed pixels, which
  // are black.
  if (!map || g->SBackGroundColor < 0 || g->SBackGroundColor >= map->ColorCount) return;
  const GifColorType c = map->Colors[g->SBackGroundColor];
  for (std::size_t i = 0; i + 2 < img.data.size(); i += 3) {
    img.data[i] = c.Red;
    img.data[i + 1] = c.Green;
    img.data[i + 2] = c.Blue;
  }
}

void paint_row(Image& img, std::uint32_t y, const std::vector<GifPixelType>& line, int left,
               const ColorMapObject* map, int transparent) {
  const unsigned bpp = bytes_per_pixel(img.color);
  // With 30-byte RGB rows, y = 2 and left = 3 start at byte 2 * 30 + 3 * 3 = 69.
  std::uint8_t* out = img.data.data() + std::size_t{y} * img.row_bytes() + std::size_t(left) * bpp;
  for (std::size_t x = 0; x < line.size(); ++x, out += bpp) {
    const int index = line[x];
    if (index == transparent) continue;  // keep what is under it
    GifColorType c{0, 0, 0};
    // An index past the end of the map, or a frame with no map at all, paints black instead of
    // reading outside Colors.
    if (map && index < map->ColorCount) c = map->Colors[index];
    out[0] = c.Red;
    out[1] = c.Green;
    out[2] = c.Blue;
    if (bpp == 4) out[3] = 255;
  }
}

}  // namespace

Result<Header> gif_header(ByteSpan bytes, std::uint64_t) {
  FirstFrame f;
  if (auto r = open_first_frame(bytes, f); !r) return fail(r.error());
  return f.header;
}

Result<Decoded> gif_decode(ByteSpan bytes, const Options& options) {
  FirstFrame f;
  if (auto r = open_first_frame(bytes, f); !r) return fail(r.error());
  const Header& h = f.header;
  auto need = pixel_bytes(h.width, h.height, bytes_per_pixel(h.color));
  if (auto r = check_limit("GIF", h.width, h.height, need, options.alloc_limit); !r) return fail(r.error());
  GifFileType* g = f.gif.get();
  const GifImageDesc& d = g->Image;
  // A frame's own colour map takes precedence over the global one.
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
  Decoded out;
  out.image = blank_image(h.width, h.height, h.color);
  fill_background(out.image, g, h.color == ColorType::rgba8);
  std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
  // Interlaced frames arrive in four passes of rows.
  static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  const int passes = d.Interlace ? 4 : 1;
  for (int p = 0; p < passes; ++p) {
    // DGifGetLine returns rows in file order, so y has to follow the pass order. A 10-row
    // interlaced frame delivers rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
    const int start = d.Interlace ? kStart[p] : 0, step = d.Interlace ? kStep[p] : 1;
    for (int y = start; y < d.Height; y += step) {
      if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return fail(corrupt("GIF", gif_error(g->Error)));
      paint_row(out.image, static_cast<std::uint32_t>(d.Top + y), line, d.Left, map, f.transparent);
    }
  }
  return out;
}

std::string gif_version() {
  return std::to_string(GIFLIB_MAJOR) + "." + std::to_string(GIFLIB_MINOR) + "." + std::to_string(GIFLIB_RELEASE);
}

}  // namespace lu::decode::detail
