// TIFF through libtiff's RGBA reader (every photometric and compression it knows), first
// page only, read in bands of rows so the RGBA scratch stays small. Output is 8-bit:
// gray for one-sample gray images, RGB, or with alpha when the file has an alpha sample.
// Rows come in storage order; the orientation tag is reported, not applied.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "core/image/decode_formats.hpp"

namespace lu::decode::detail {

namespace {

// Largest RGBA scratch band; a band is also a whole number of strips when they fit.
constexpr std::uint64_t kBandBytes = 16u << 20;

// An in-memory file for libtiff's callbacks, and the place where on_error leaves its text. The
// bytes are borrowed. pos may stand past size after a seek.
struct Source {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t pos;
  char message[256];
};

tmsize_t src_read(thandle_t h, void* out, tmsize_t n) {
  auto* s = static_cast<Source*>(h);
  // Stopping at or past the end also keeps size - pos below from wrapping.
  if (n <= 0 || s->pos >= s->size) return 0;
  const auto take = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->size - s->pos);
  std::memcpy(out, s->data + s->pos, take);
  s->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t src_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t src_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Source*>(h);
  std::uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
  // off is unsigned. A sum that would wrap is refused, and pos stays where it was.
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  s->pos = base + off;  // past the end reads nothing
  return s->pos;
}
int src_close(thandle_t) { return 0; }
toff_t src_size(thandle_t h) { return static_cast<Source*>(h)->size; }
// Offers the whole buffer as a mapping, so libtiff can read it in place. Nothing is allocated,
// which leaves src_unmap nothing to release.
int src_map(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<Source*>(h);
  *base = const_cast<std::uint8_t*>(s->data);  // libtiff only reads a mapping opened "r"
  *size = s->size;
  return 1;
}
void src_unmap(thandle_t, void*, toff_t) {}

// Keeps the latest message, cut to fit the buffer, for open and read_pixels to report. The nonzero
// result tells libtiff that the error has been handled, so its global handler is not called as
// well.
int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* s = static_cast<Source*>(user);
  std::vsnprintf(s->message, sizeof s->message, fmt, ap);
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// tif holds a pointer to src, so an Opened must not move once open has filled it. Members are
// destroyed in reverse order, which closes tif while src still exists.
struct Opened {
  Source src{};
  TiffPtr tif;
  Header header;
};

// Opens the bytes, asks libtiff whether its RGBA reader can handle the first page, and derives the
// output layout from the tags. No pixels are decoded, so tiff_header needs nothing more.
Status open(ByteSpan bytes, std::uint64_t alloc_limit, Opened& o) {
  o.src = {bytes.data(), bytes.size(), 0, {}};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return fail(Error::invalid_input("out of memory"));
  // libtiff reads 0 as no limit, hence the lower bound of 1. The upper bound keeps the cast to a
  // signed size positive.
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      opts, static_cast<tmsize_t>(std::clamp<std::uint64_t>(alloc_limit, 1, INT64_MAX)));
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &o.src);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, nullptr);
  o.tif.reset(TIFFClientOpenExt("image", "r", &o.src, src_read, src_write, src_seek, src_close,
                                src_size, src_map, src_unmap, opts));
  // The handle has taken over the settings, so the options can be freed whether or not the open
  // succeeded.
  TIFFOpenOptionsFree(opts);
  if (!o.tif) return fail(corrupt("TIFF", o.src.message[0] ? o.src.message : "bad header"));
  char emsg[1024] = {};
  if (!TIFFRGBAImageOK(o.tif.get(), emsg)) return fail(corrupt("TIFF", emsg));
  std::uint32_t w = 0, h = 0;
  std::uint16_t photometric = 0, spp = 1, extra = 0;
  std::uint16_t* extra_types = nullptr;
  TIFFGetField(o.tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(o.tif.get(), TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(o.tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(o.tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(o.tif.get(), TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
  if (w == 0 || h == 0) return fail(corrupt("TIFF", "empty image"));
  const bool alpha = extra > 0 && extra_types &&
                     (extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA);
  // Gray needs exactly one sample besides alpha: spp 1 gives gray8, and spp 2 with alpha gives
  // graya8. With spp 2 and an extra sample that is not alpha, the output is rgb8.
  const bool gray = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                    spp == 1 + (alpha ? 1 : 0);
  const ColorType color = gray ? (alpha ? ColorType::graya8 : ColorType::gray8)
                               : (alpha ? ColorType::rgba8 : ColorType::rgb8);
  o.header = {Format::tiff, w, h, color, false};
  return {};
}

// libtiff hands alpha images premultiplied; we keep straight colours like the others.
std::uint8_t unpremultiply(std::uint32_t c, std::uint32_t a) {
  // Zero alpha would divide by zero, and 255 changes nothing. Otherwise a / 2 rounds to nearest: c
  // = 64 with a = 128 gives (16320 + 64) / 128 = 128. A colour above its alpha, such as c = 200
  // with a = 100, comes to 510 and is capped at 255.
  if (a == 0 || a == 255) return static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
}

// Unpacks one band into out, starting at row y0. Raster rows are out.width pixels long without
// padding and count from the top of the band, not of the image.
void convert_band(const std::vector<std::uint32_t>& raster, std::uint32_t rows, Image& out, std::uint32_t y0) {
  const unsigned bpp = bytes_per_pixel(out.color);
  const bool alpha = out.color == ColorType::rgba8 || out.color == ColorType::graya8;
  for (std::uint32_t y = 0; y < rows; ++y) {
    std::uint8_t* d = out.data.data() + std::size_t(y0 + y) * out.row_bytes();
    const std::uint32_t* s = raster.data() + std::size_t{y} * out.width;
    for (std::uint32_t x = 0; x < out.width; ++x, d += bpp) {
      const std::uint32_t p = s[x], a = TIFFGetA(p);
      const std::uint8_t r = alpha ? unpremultiply(TIFFGetR(p), a) : TIFFGetR(p);
      if (bpp <= 2) {
        d[0] = r;  // gray images come back with R = G = B
      } else {
        d[0] = r;
        d[1] = alpha ? unpremultiply(TIFFGetG(p), a) : TIFFGetG(p);
        d[2] = alpha ? unpremultiply(TIFFGetB(p), a) : TIFFGetB(p);
      }
      // Alpha is the last byte of the pixel: d[1] for graya8, d[3] for rgba8.
      if (alpha) d[bpp - 1] = static_cast<std::uint8_t>(a);
    }
  }
}

std::uint32_t band_rows(TIFF* tif, std::uint32_t width, std::uint32_t height) {
  // A 4000-pixel row takes 16,000 bytes, so 16,777,216 / 16,000 gives 1048 rows. A row wider than
  // the whole band still gets 1. The width is nonzero because open rejects empty images.
  const std::uint64_t fit = std::max<std::uint64_t>(1, kBandBytes / (std::uint64_t{width} * 4));
  std::uint32_t unit = 0;
  if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
  std::uint64_t rows = fit;
  // With 100-row strips, 1048 / 100 * 100 gives 1000 rows. Without this rounding, a strip lying
  // across two bands would be decoded for both. A strip taller than the band leaves rows at fit.
  if (unit > 0 && unit <= fit) rows = fit / unit * unit;  // whole strips: each decoded once
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, height));
}

// Decodes the page band by band through one reused raster, so the scratch memory depends on the
// band and not on the image height.
Status read_pixels(Opened& o, Image& out) {
  char emsg[1024] = {};
  TIFFRGBAImage img{};
  // The 1 makes libtiff stop at the first read error, so damaged data is reported instead of
  // leaving blank areas.
  if (!TIFFRGBAImageBegin(&img, o.tif.get(), 1, emsg)) return fail(corrupt("TIFF", emsg));
  // Asking for the orientation the file already has keeps libtiff from flipping rows. Its default
  // request is bottom-left, which would turn a top-left image upside down in the raster.
  img.req_orientation = img.orientation;  // storage order; the caller turns it upright
  const std::uint32_t band = band_rows(o.tif.get(), out.width, out.height);
  std::vector<std::uint32_t> raster(std::size_t{band} * out.width);
  Status status;
  for (std::uint32_t y = 0; y < out.height && status; y += band) {
    // The last band may be shorter: 2500 rows in bands of 1000 end with 500.
    const std::uint32_t rows = std::min(band, out.height - y);
    img.row_offset = static_cast<int>(y);
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, raster.data(), out.width, rows))
      status = fail(corrupt("TIFF", o.src.message[0] ? o.src.message : "bad image data"));
    else
      convert_band(raster, rows, out, y);
  }
  // A failed band ends the loop through status rather than by returning, so this release runs in
  // that case too.
  TIFFRGBAImageEnd(&img);
  return status;
}

void read_metadata(TIFF* tif, Decoded& out) {
  std::uint32_t count = 0;
  void* data = nullptr;
  // The profile buffer belongs to the TIFF handle, so it is copied before the handle closes.
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data && count > 0)
    out.icc = Bytes(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + count);
  std::uint16_t orientation = 0;
  // TIFFGetField succeeds only if the tag is in the file. The defaulted variant would report an
  // orientation the file never stated.
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation)) out.orientation = orientation;
}

}  // namespace

Result<Header> tiff_header(ByteSpan bytes, std::uint64_t alloc_limit) {
  Opened o;
  if (auto r = open(bytes, alloc_limit, o); !r) return fail(r.error());
  return o.header;
}

Result<Decoded> tiff_decode(ByteSpan bytes, const Options& options) {
  Opened o;
  if (auto r = open(bytes, options.alloc_limit, o); !r) return fail(r.error());
  const Header& h = o.header;
  auto need = pixel_bytes(h.width, h.height, bytes_per_pixel(h.color));
  // Checked before blank_image allocates. The figure covers the output image, while the raster is
  // bounded separately by band_rows.
  if (auto r = check_limit("TIFF", h.width, h.height, need, options.alloc_limit); !r) return fail(r.error());
  Decoded out;
  out.image = blank_image(h.width, h.height, h.color);
  if (auto r = read_pixels(o, out.image); !r) return fail(r.error());
  if (options.want_metadata) read_metadata(o.tif.get(), out);
  return out;
}

std::string tiff_version() {
  std::string v = TIFFGetVersion();
  // libtiff's version text has several lines, and only the first is kept. Without a newline, find
  // returns npos and substr keeps the whole text.
  return v.substr(0, v.find('\n'));
}

}  // namespace lu::decode::detail
