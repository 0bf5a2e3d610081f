// PNG through libpng. Palette and low-bit gray are expanded to 8 bits, a tRNS chunk
// becomes an alpha channel, 16-bit samples are kept (in little-endian order). Errors
// leave through png_longjmp to the setjmp in `run`, which holds only trivial locals.
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

#include <png.h>

#include "core/image/decode_formats.hpp"

namespace lu::decode::detail {

namespace {

// libpng's own width/height ceiling; the real bound is the allocation limit.
constexpr png_uint_32 kMaxSide = 0x7fffffff;

// What run and the libpng callbacks share. The caller allocates it outside run, so its contents
// are still dependable after a longjmp, unlike locals changed since setjmp. The Image belongs to
// the caller, and rows only points into it.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = {};

  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  Options options;
  bool header_only = false;

  Header header;
  Image* image = nullptr;
  std::vector<png_bytep> rows;
  std::optional<Bytes> icc;
  std::optional<std::uint32_t> orientation;
  bool too_large = false;
};

// libpng requires that an error handler does not return. The text is first copied into the state,
// cut to fit the buffer, then the jump lands in run, which returns false and leaves its caller to
// wrap the message.
void on_error(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", msg ? msg : "error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}  // the engine never prints

void on_read(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  // pos never exceeds size, so the subtraction cannot wrap. png_error does not return, so a short
  // read never reaches the memcpy.
  if (n > s->size - s->pos) png_error(png, "file is truncated");
  std::memcpy(out, s->data + s->pos, n);
  s->pos += n;
}

// The layout after the transforms `set_transforms` asks for.
ColorType layout_of(int color_type, int bit_depth, bool trns) {
  const bool wide = bit_depth == 16;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      return trns ? (wide ? ColorType::graya16 : ColorType::graya8) : (wide ? ColorType::gray16 : ColorType::gray8);
    case PNG_COLOR_TYPE_GRAY_ALPHA: return wide ? ColorType::graya16 : ColorType::graya8;
    // Palette entries have 8 bits per channel whatever the depth of the indices, so wide plays no
    // part here.
    case PNG_COLOR_TYPE_PALETTE: return trns ? ColorType::rgba8 : ColorType::rgb8;
    case PNG_COLOR_TYPE_RGB:
      return trns ? (wide ? ColorType::rgba16 : ColorType::rgba8) : (wide ? ColorType::rgb16 : ColorType::rgb8);
    default: return wide ? ColorType::rgba16 : ColorType::rgba8;
  }
}

// Has to agree with layout_of, which decides the size of the image. A 4-bit gray file with tRNS,
// for example, is expanded to 8 bits and given alpha, which matches graya8.
void set_transforms(png_structp png, int color_type, int bit_depth, bool trns) {
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
  // PNG stores 16-bit samples high byte first: 0x1234 arrives as 12 34 and is swapped to 34 12.
  if (bit_depth == 16) png_set_swap(png);
  png_set_interlace_handling(png);
}

// Sees the chunks png_read_info has collected, those ahead of the image data. libpng owns both
// buffers and frees them with info, so the profile is copied and the orientation extracted before
// run destroys it.
void read_metadata(PngState* s) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 len = 0;
  if (png_get_iCCP(s->png, s->info, &name, &compression, &profile, &len) && profile && len > 0)
    s->icc = Bytes(profile, profile + len);
  png_bytep exif = nullptr;
  png_uint_32 exif_len = 0;
  if (png_get_eXIf_1(s->png, s->info, &exif_len, &exif) && exif && exif_len > 0)
    s->orientation = exif_orientation({exif, exif_len});
}

// Chunks whose content we never use are skipped unread: compressed text or a profile
// declaring a huge size would otherwise be inflated (and its buffer allocated) for
// nothing. None of them changes the pixels we produce (no gamma or colour conversion).
void skip_unused_chunks(png_structp png, bool metadata) {
  // libpng takes the list as 5-byte entries, four letters and a NUL. The literal's own terminator
  // closes the last entry, so sizeof / 5 is the number of names, here 75 / 5 = 15. A new name has
  // to keep this form.
  static const png_byte kNever[] =
      "bKGD\0cHRM\0gAMA\0hIST\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
  static const png_byte kMetadata[] = "iCCP\0eXIf";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kNever, sizeof kNever / 5);
  if (!metadata) png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kMetadata, sizeof kMetadata / 5);
}

// Reads the header and, unless header_only is set, the pixels into *s->image. On false, either
// too_large is set or message holds the reason. Each return after a successful create destroys the
// read struct first.
bool run(PngState* s) {
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, on_error, on_warning);
  if (!s->png) {
    std::snprintf(s->message, sizeof s->message, "out of memory");
    return false;
  }
  // Errors raised by the libpng calls below come back here with a nonzero value. info may still be
  // null then, which png_destroy_read_struct accepts.
  if (setjmp(png_jmpbuf(s->png))) {
    png_destroy_read_struct(&s->png, &s->info, nullptr);
    return false;
  }
  s->info = png_create_info_struct(s->png);
  if (!s->info) png_error(s->png, "out of memory");
  png_set_read_fn(s->png, s, on_read);
  skip_unused_chunks(s->png, s->options.want_metadata && !s->header_only);
  png_set_user_limits(s->png, kMaxSide, kMaxSide);
  png_set_chunk_cache_max(s->png, 1000);
  // Bounds the profile and EXIF buffers; a larger profile is dropped with a warning.
  png_set_chunk_malloc_max(s->png, std::min<std::uint64_t>(s->options.alloc_limit, 16u << 20));
  png_read_info(s->png, s->info);
  const png_uint_32 w = png_get_image_width(s->png, s->info);
  const png_uint_32 h = png_get_image_height(s->png, s->info);
  const int color_type = png_get_color_type(s->png, s->info);
  const int bit_depth = png_get_bit_depth(s->png, s->info);
  // A tRNS chunk comes before the image data, so png_read_info has already met it and the header
  // can report alpha without decoding pixels.
  const bool trns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
  s->header = {Format::png, w, h, layout_of(color_type, bit_depth, trns), false};
  if (s->header_only) {
    png_destroy_read_struct(&s->png, &s->info, nullptr);
    return true;
  }
  // Tested before the image and the row table are allocated. The header is already filled in, so
  // png_decode can name the size in its error.
  if (pixel_bytes(w, h, bytes_per_pixel(s->header.color)) > s->options.alloc_limit) {
    s->too_large = true;
    png_destroy_read_struct(&s->png, &s->info, nullptr);
    return false;
  }
  if (s->options.want_metadata) read_metadata(s);
  set_transforms(s->png, color_type, bit_depth, trns);
  // Updates info to describe the transformed rows. It has to follow set_transforms and precede the
  // row size check.
  png_read_update_info(s->png, s->info);
  // libpng writes whole rows through bare pointers, so a row longer than the image's would run
  // past its end. A 5-pixel rgb8 row has to be 15 bytes.
  if (png_get_rowbytes(s->png, s->info) != std::size_t{w} * bytes_per_pixel(s->header.color))
    png_error(s->png, "unexpected row size");
  *s->image = blank_image(w, h, s->header.color);
  s->rows.resize(h);
  // Interlaced files visit rows more than once, hence the full table. The pointers hold only while
  // the image's data is not resized.
  for (png_uint_32 y = 0; y < h; ++y) s->rows[y] = s->image->data.data() + std::size_t{y} * s->image->row_bytes();
  png_read_image(s->png, s->rows.data());
  png_destroy_read_struct(&s->png, &s->info, nullptr);
  return true;
}

}  // namespace

Result<Header> png_header(ByteSpan bytes, std::uint64_t alloc_limit) {
  auto s = std::make_unique<PngState>();
  s->data = bytes.data();
  s->size = bytes.size();
  s->options.alloc_limit = alloc_limit;
  s->header_only = true;
  if (!run(s.get())) return fail(corrupt("PNG", s->message));
  return s->header;
}

Result<Decoded> png_decode(ByteSpan bytes, const Options& options) {
  auto s = std::make_unique<PngState>();
  Decoded out;
  s->data = bytes.data();
  s->size = bytes.size();
  s->options = options;
  s->image = &out.image;
  if (!run(s.get())) {
    if (s->too_large) {
      auto need = pixel_bytes(s->header.width, s->header.height, bytes_per_pixel(s->header.color));
      // run refused on this same figure, so check_limit fails here too and supplies the error.
      return fail(check_limit("PNG", s->header.width, s->header.height, need, options.alloc_limit).error());
    }
    return fail(corrupt("PNG", s->message));
  }
  out.icc = std::move(s->icc);
  out.orientation = s->orientation;
  return out;
}

std::string png_version() { return png_get_libpng_ver(nullptr); }

}  // namespace lu::decode::detail
