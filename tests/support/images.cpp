/*
 * Produces test pictures and encodes them as image files held in strings. The generators compute
 * Pixels from formulas through make_image, so equal arguments give equal pictures. The encoders
 * take Pixels, or palette indices for GIF and palette PNG, and collect the library's output in
 * memory; TIFF goes through a temporary file, and BMP is written byte by byte. JPEG, PNG and WebP
 * carry the orientation in the block from exif_orientation_block, while TIFF and HEIC use their
 * own setting for it.
 */
#include "support/images.hpp"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include "support/tempdir.hpp"

namespace lu::test {

using lu::decode::ColorType;

namespace {

// Highest byte first: 8 becomes 00 00 00 08.
void put_be32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}
// Lowest byte first, n bytes in all; higher bytes of v are dropped. 54 in 4 bytes becomes 36 00 00
// 00.
void put_le(std::string& s, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

std::string riff_chunk(const char* fourcc, const std::string& payload) {
  std::string s(fourcc, 4);
  put_le(s, payload.size(), 4);
  s += payload;
  // RIFF chunks start at even offsets, but the pad byte is not part of the stored size: a 3-byte
  // payload stores 3 and takes 8 + 3 + 1 = 12 bytes.
  if (payload.size() % 2) s.push_back('\0');
  return s;
}

}  // namespace

Pixels uniform_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return make_image(w, h, ColorType::rgb8, [&](auto, auto, unsigned c) { return c == 0 ? r : c == 1 ? g : b; });
}

Pixels horizontal_ramp(std::uint32_t w, std::uint32_t h) {
  // Integer division: w = 5 gives 0, 63, 127, 191, 255. A single column is 0, which avoids
  // dividing by zero.
  return make_image(w, h, ColorType::rgb8, [&](std::uint32_t x, auto, unsigned) { return w > 1 ? 255 * x / (w - 1) : 0; });
}

Pixels noise_rgb(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  // The generator would stay at zero forever if it started there; the + 1 makes seed 0 start at 1.
  std::uint32_t state = seed * 2654435761u + 1;
  return make_image(w, h, ColorType::rgb8, [&](auto, auto, unsigned) {
    // An xorshift step for each sample, so the picture depends on the order in which make_image
    // asks for samples. The top 8 bits become the value.
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return state >> 24;
  });
}

// Spreads an 8 by 8 grid of random values over the picture and blends between the four nearest, so
// neighbouring pixels differ little once the picture is much larger than the grid.
Pixels smooth_rgb(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::uint32_t grid[64];
  std::uint32_t s = seed * 2654435761u + 1;
  for (auto& g : grid) g = (s = s * 1103515245u + 12345u) >> 24;
  return make_image(w, h, ColorType::rgb8, [&](std::uint32_t x, std::uint32_t y, unsigned c) {
    // The grid has 7 gaps across. With w = 14, x = 3 gives u = 1.5: i is 1, fu is 0.5, and the
    // result lies halfway between columns 1 and 2.
    double u = double(x) / w * 7, v = double(y) / h * 7;
    int i = static_cast<int>(u), j = static_cast<int>(v);
    double fu = u - i, fv = v - j;
    // The clamp keeps the neighbour at i + 1 or j + 1 inside the grid.
    auto at = [&](int a, int b) { return double(grid[std::min(b, 7) * 8 + std::min(a, 7)]); };
    double val = at(i, j) * (1 - fu) * (1 - fv) + at(i + 1, j) * fu * (1 - fv) + at(i, j + 1) * (1 - fu) * fv +
                 at(i + 1, j + 1) * fu * fv;
    // The channels are scaled by 0.8, 0.9 and 1.0, so a value of 200 becomes about 160, 180 and
    // 200.
    return static_cast<std::uint8_t>(std::min(255.0, val * (0.8 + 0.1 * c)));
  });
}

// Builds the smallest TIFF structure that holds an orientation: header, one directory entry and
// the end marker, 26 bytes in all. The value is not checked, so a test can also store one outside
// 1 to 8.
std::string exif_orientation_block(std::uint16_t orientation) {
  // The lengths are given explicitly because these literals contain NUL bytes, at which a plain
  // conversion would stop. "MM" makes every number in the block big-endian.
  std::string s("MM\0*", 4);
  put_be32(s, 8);
  s += std::string("\x00\x01", 2);                      // one entry
  s += std::string("\x01\x12\x00\x03\x00\x00\x00\x01", 8);  // Orientation, SHORT, 1
  // A SHORT sits at the front of the 4-byte value field, with two zero bytes behind it: 6 is
  // stored as 00 06 00 00.
  s.push_back(static_cast<char>(orientation >> 8));
  s.push_back(static_cast<char>(orientation));
  s += std::string(2, '\0');
  put_be32(s, 0);  // no next IFD
  return s;
}

// Makes a profile with a filled-in header and an empty tag table. n must be at least 132, the
// 128-byte header plus the 4-byte tag count, because the writes below use fixed offsets.
std::string fake_icc(std::size_t n) {
  std::string s(n, '\0');
  auto be32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * (3 - i)));
  };
  be32(0, static_cast<std::uint32_t>(n));
  be32(8, 0x02100000);
  std::memcpy(&s[12], "mntrRGB XYZ ", 12);
  std::memcpy(&s[36], "acsp", 4);
  be32(68, 0x0000F6D6), be32(72, 0x00010000), be32(76, 0x0000D32D);  // D50
  be32(128, 0);                                                      // no tags
  // Neighbouring filler bytes differ and the pattern repeats only after 256, so most cuts or
  // shifts in a copied profile show up in a comparison.
  for (std::size_t i = 132; i < n; ++i) s[i] = static_cast<char>(i * 7);
  return s;
}

// Expects gray8 or rgb8; any other layout would be read as three bytes per pixel. On a fatal error
// the library's standard handler prints a message and exits the process, so nothing is reported to
// the caller.
std::string encode_jpeg(const Pixels& img, const JpegOptions& o) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Starting from null and 0 makes the library allocate the buffer and grow it as needed; it is
  // then ours to free.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = img.width;
  c.image_height = img.height;
  c.input_components = img.color == ColorType::gray8 ? 1 : 3;
  c.in_color_space = img.color == ColorType::gray8 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; quality and progression change
  // the defaults and come after.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, o.quality, TRUE);
  if (o.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // Markers are accepted only between jpeg_start_compress and the first scanline. A reader
  // recognises the EXIF segment by its leading "Exif" and two NULs.
  if (o.orientation) {
    std::string app1 = std::string("Exif\0\0", 6) + exif_orientation_block(*o.orientation);
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()), static_cast<unsigned>(app1.size()));
  }
  if (o.icc)
    jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(o.icc->data()), static_cast<unsigned>(o.icc->size()));
  // The library advances next_scanline itself with each row written.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.data.data() + std::size_t{c.next_scanline} * img.row_bytes());
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // buf and size are final only after jpeg_finish_compress, and the bytes must be copied before
  // the buffer is freed.
  std::string out(reinterpret_cast<char*>(buf), size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

namespace {

void png_append(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}

// Owns the libpng structs and the output. libpng holds the address of out, so a PngWriter must
// stay where it was built. info is created from png and therefore has to be declared after it.
struct PngWriter {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngWriter() { png_set_write_fn(png, &out, png_append, nullptr); }
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

int png_color_of(ColorType c) {
  switch (c) {
    case ColorType::gray8: case ColorType::gray16: return PNG_COLOR_TYPE_GRAY;
    case ColorType::graya8: case ColorType::graya16: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case ColorType::rgb8: case ColorType::rgb16: return PNG_COLOR_TYPE_RGB;
    case ColorType::rgba8: case ColorType::rgba16: return PNG_COLOR_TYPE_RGB_ALPHA;
    default: throw std::invalid_argument("PNG has no float layout");
  }
}

// Header, palette, profile and other chunks must be set before this call, since png_write_info
// writes them. png_set_swap follows it because libpng ignores the swap until it has written a
// header with 16-bit depth.
void write_rows(PngWriter& w, const std::uint8_t* data, std::size_t row_bytes, std::uint32_t h, bool swap16 = false) {
  png_write_info(w.png, w.info);
  if (swap16) png_set_swap(w.png);  // our samples are little-endian; PNG stores big-endian
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(w.png, const_cast<png_bytep>(data + y * row_bytes));
  png_write_end(w.png, w.info);
}

}  // namespace

std::string encode_png(const Pixels& img, const PngOptions& o) {
  PngWriter w;
  // Bits per sample: rgba16 has 8 bytes over 4 channels, so 2 * 8 = 16; rgb8 has 3 over 3, so 8.
  const int depth = lu::decode::bytes_per_pixel(img.color) / lu::decode::channels(img.color) * 8;
  png_set_IHDR(w.png, w.info, img.width, img.height, depth, png_color_of(img.color), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (o.icc)
    png_set_iCCP(w.png, w.info, "test", 0, reinterpret_cast<png_const_bytep>(o.icc->data()),
                 static_cast<png_uint_32>(o.icc->size()));
  std::string exif;
  if (o.orientation) {
    exif = exif_orientation_block(*o.orientation);
    png_set_eXIf_1(w.png, w.info, static_cast<png_uint_32>(exif.size()), reinterpret_cast<png_bytep>(exif.data()));
  }
  write_rows(w, img.data.data(), img.row_bytes(), img.height, depth == 16);
  return w.out;
}

// Takes one byte per pixel, w * h in all, at most 256 colours. trns holds the alpha of the first
// palette entries, and entries beyond its end are opaque: {0} makes just entry 0 transparent.
std::string encode_png_palette(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& indices,
                               const std::vector<std::array<std::uint8_t, 3>>& palette,
                               const std::vector<std::uint8_t>& trns) {
  PngWriter wr;
  png_set_IHDR(wr.png, wr.info, w, h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colors;
  for (auto& p : palette) colors.push_back({p[0], p[1], p[2]});
  png_set_PLTE(wr.png, wr.info, colors.data(), static_cast<int>(colors.size()));
  if (!trns.empty()) png_set_tRNS(wr.png, wr.info, trns.data(), static_cast<int>(trns.size()), nullptr);
  write_rows(wr, indices.data(), w, h);
  return wr.out;
}

namespace {
int gif_append(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), n);
  // giflib takes a count other than n as a failed write.
  return n;
}
}  // namespace

// A negative transparent leaves out the graphics control block, so no index is transparent.
// indices must hold w * h entries in normal top-to-bottom order, even for an interlaced file.
std::string encode_gif(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& indices,
                       const std::vector<std::array<std::uint8_t, 3>>& palette, int transparent, bool interlace) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, gif_append, &err);
  if (!gif) throw std::runtime_error("EGifOpen failed");
  EGifSetGifVersion(gif, true);
  // giflib wants a power of two as the map size. Padding with black to 256 meets that for any
  // palette and gives every byte index a colour.
  std::vector<GifColorType> colors(256, GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < palette.size() && i < 256; ++i) colors[i] = {palette[i][0], palette[i][1], palette[i][2]};
  ColorMapObject* map = GifMakeMapObject(256, colors.data());
  EGifPutScreenDesc(gif, static_cast<int>(w), static_cast<int>(h), 8, 0, map);
  if (transparent >= 0) {
    GraphicsControlBlock gcb{0, false, 0, transparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  }
  EGifPutImageDesc(gif, 0, 0, static_cast<int>(w), static_cast<int>(h), interlace, nullptr);
  std::vector<std::uint32_t> order;
  // giflib only marks the image as interlaced; the rows must arrive in interlaced order. For h = 8
  // the four passes give 0, then 4, then 2 and 6, then 1, 3, 5 and 7.
  if (interlace) {
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
      for (std::uint32_t y = start[p]; y < h; y += step[p]) order.push_back(y);
  } else {
    for (std::uint32_t y = 0; y < h; ++y) order.push_back(y);
  }
  for (std::uint32_t y : order) EGifPutLine(gif, const_cast<GifPixelType*>(indices.data() + std::size_t{y} * w), static_cast<int>(w));
  // Closing writes the end of the file through gif_append, so out is complete only after this.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// Encodes without loss, so decoding gives back the colours of visible pixels exactly. Layouts
// other than rgba8 are read as rgb8.
std::string encode_webp(const Pixels& img, const WebpOptions& o) {
  std::uint8_t* buf = nullptr;
  const bool alpha = img.color == ColorType::rgba8;
  const std::size_t n = alpha ? WebPEncodeLosslessRGBA(img.data.data(), int(img.width), int(img.height), int(img.row_bytes()), &buf)
                              : WebPEncodeLosslessRGB(img.data.data(), int(img.width), int(img.height), int(img.row_bytes()), &buf);
  if (n == 0) throw std::runtime_error("WebP encode failed");
  std::string simple(reinterpret_cast<char*>(buf), n);
  WebPFree(buf);
  if (!o.orientation && !o.icc) return simple;
  // Rebuild as an extended container: VP8X, ICCP, the image chunk, EXIF.
  const std::string image_chunk = simple.substr(12);
  // The image chunk above starts after the 12 bytes of "RIFF", size and "WEBP". The VP8X payload
  // has a flag byte, three reserved bytes, then width and height less one in 3 bytes each: 300 is
  // stored as 299, or 2B 01 00.
  std::string vp8x(10, '\0');
  vp8x[0] = static_cast<char>((o.icc ? 0x20 : 0) | (alpha ? 0x10 : 0) | (o.orientation ? 0x08 : 0));
  for (int i = 0; i < 3; ++i) {
    vp8x[4 + i] = static_cast<char>((img.width - 1) >> (8 * i));
    vp8x[7 + i] = static_cast<char>((img.height - 1) >> (8 * i));
  }
  std::string body = "WEBP" + riff_chunk("VP8X", vp8x);
  if (o.icc) body += riff_chunk("ICCP", *o.icc);
  body += image_chunk;
  if (o.orientation) body += riff_chunk("EXIF", exif_orientation_block(*o.orientation));
  std::string out = "RIFF";
  // The RIFF size counts from "WEBP" on, without the 8 bytes before it.
  put_le(out, body.size(), 4);
  return out + body;
}

// Handles 8-bit layouts with 1 to 4 channels. The temporary folder must outlive read_file, which
// runs after TIFFClose because closing is what writes the remaining data and the directory.
std::string encode_tiff(const Pixels& img, const TiffOptions& o) {
  TempDir dir;
  const auto path = dir / "image.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) throw std::runtime_error("TIFFOpen failed");
  const unsigned ch = lu::decode::channels(img.color);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, ch);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, ch >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Few rows per strip spread even a small picture over several: 7 rows make strips of 3, 3 and 1.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
  // The channel beyond gray or RGB has to be declared, here as alpha that is not multiplied into
  // the colours.
  if (ch == 2 || ch == 4) {
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (o.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, *o.orientation);
  if (o.icc) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(o.icc->size()), o.icc->data());
  for (std::uint32_t y = 0; y < img.height; ++y)
    TIFFWriteScanline(t, const_cast<std::uint8_t*>(img.data.data() + std::size_t{y} * img.row_bytes()), y, 0);
  TIFFClose(t);
  return read_file(path);
}

// Writes a 14-byte file header, a 40-byte info header and the rows, which is why the pixels start
// at 54. Expects rgb8.
std::string encode_bmp24(const Pixels& rgb) {
  // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 and gets (15 + 3) / 4 * 4 = 16.
  // With 2 rows the file has 54 + 32 = 86 bytes.
  const std::uint32_t stride = (rgb.width * 3 + 3) / 4 * 4;
  std::string s = "BM";
  put_le(s, 54 + std::uint64_t{stride} * rgb.height, 4);
  put_le(s, 0, 4);
  put_le(s, 54, 4);
  put_le(s, 40, 4);
  put_le(s, rgb.width, 4);
  put_le(s, rgb.height, 4);
  put_le(s, 1, 2);
  put_le(s, 24, 2);
  put_le(s, 0, 4);
  put_le(s, std::uint64_t{stride} * rgb.height, 4);
  put_le(s, 2835, 4);
  put_le(s, 2835, 4);
  put_le(s, 0, 4);
  put_le(s, 0, 4);
  for (std::uint32_t r = 0; r < rgb.height; ++r) {
    // A positive height means the bottom row is stored first, so r = 0 reads the last row. Each
    // pixel is stored as blue, green, red.
    const std::uint8_t* p = rgb.data.data() + std::size_t(rgb.height - 1 - r) * rgb.row_bytes();
    std::string row;
    for (std::uint32_t x = 0; x < rgb.width; ++x) {
      row.push_back(static_cast<char>(p[3 * x + 2]));
      row.push_back(static_cast<char>(p[3 * x + 1]));
      row.push_back(static_cast<char>(p[3 * x]));
    }
    row.resize(stride, '\0');
    s += row;
  }
  return s;
}

namespace {

// Appends, so the result is right whether the library hands over the file in one piece or several.
heif_error collect(heif_context*, const void* data, size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Turns a library error into an exception, which encode_heic catches to free its objects.
void heif_check(heif_error e, const char* what) {
  if (e.code != heif_error_Ok) throw std::runtime_error(std::string(what) + ": " + e.message);
}

}  // namespace

std::string encode_heic(const Pixels& rgb, int quality, std::optional<std::uint16_t> orientation) {
  if (rgb.color != ColorType::rgb8) throw std::invalid_argument("HEIC encoder takes rgb8");
#if defined(__SANITIZE_ADDRESS__)
  // The HEVC encoder keeps one allocation for the life of the process; it is the
  // library's, not ours.
  struct LeakScope {
    // Leak tracking is off for this thread until the function is left, also when it throws.
    LeakScope() { __lsan_disable(); }
    ~LeakScope() { __lsan_enable(); }
  } leak_scope;
#endif
  heif_context* ctx = heif_context_alloc();
  // Null until created, so the catch block can release just what exists at the point of failure.
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  heif_encoding_options* options = heif_encoding_options_alloc();
  std::string out;
  try {
    heif_check(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder), "no HEVC encoder");
    heif_check(heif_encoder_set_lossy_quality(encoder, quality), "quality");
    heif_check(heif_image_create(int(rgb.width), int(rgb.height), heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                                 &image),
               "image");
    heif_check(heif_image_add_plane(image, heif_channel_interleaved, int(rgb.width), int(rgb.height), 8), "plane");
    int stride = 0;
    std::uint8_t* p = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Copied row by row because the library chooses the stride, which may be larger than a row: 5
    // pixels take 15 bytes, but the next row may start at 16.
    for (std::uint32_t y = 0; y < rgb.height; ++y)
      std::memcpy(p + std::size_t(y) * stride, rgb.data.data() + std::size_t(y) * rgb.row_bytes(), rgb.row_bytes());
    // heif_orientation uses the EXIF numbers 1 to 8, so the value is passed on by a plain cast.
    if (orientation) options->image_orientation = static_cast<heif_orientation>(*orientation);
    heif_check(heif_context_encode_image(ctx, image, encoder, options, nullptr), "encode");
    heif_writer writer{1, collect};
    heif_check(heif_context_write(ctx, &writer, &out), "write");
  } catch (...) {
    heif_encoding_options_free(options);
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(ctx);
    throw;
  }
  heif_encoding_options_free(options);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(ctx);
  return out;
}

}  // namespace lu::test
