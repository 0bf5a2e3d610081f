// JPEG through libjpeg-turbo, with DCT scaling. libjpeg reports errors through a
// callback that must not return; we leave with longjmp to the setjmp in `run`, which
// therefore holds only trivially destructible locals and keeps all state behind one
// pointer that never changes after setjmp.
#include <algorithm>
#include <csetjmp>
#include <limits>
#include <cstdio>
#include <cstring>
#include <memory>

// jpeglib.h needs the size_t and FILE declarations first.
#include <jpeglib.h>

#include "core/image/decode_formats.hpp"

namespace lu::decode::detail {

namespace {

// Progressive files may carry thousands of tiny scans that make decoding crawl; real
// cameras and editors write at most a few dozen.
constexpr int kMaxScans = 500;

struct JpegState;

// libjpeg hands callbacks only its own structs; this one leads back to our state.
struct ErrorMgr {
  jpeg_error_mgr pub;
  JpegState* self;
};

struct JpegState {
  jpeg_decompress_struct cinfo{};
  ErrorMgr err{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  bool created = false;

  // Inputs.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  Options options;
  bool header_only = false;

  // Outputs.
  Header header;
  Image* image = nullptr;      // allocated by the caller once the size is known
  std::uint8_t* row = nullptr; // CMYK scratch row, owned by `cmyk_row`
  std::vector<std::uint8_t> cmyk_row;
  JOCTET* icc = nullptr;       // malloc'd by libjpeg
  unsigned int icc_len = 0;
  std::optional<std::uint32_t> orientation;
  bool too_large = false;
};

JpegState* state_of(j_common_ptr c) { return reinterpret_cast<ErrorMgr*>(c->err)->self; }

void on_error(j_common_ptr c) {
  JpegState* s = state_of(c);
  (*c->err->format_message)(c, s->message);
  std::longjmp(s->jump, 1);
}

void on_output(j_common_ptr) {}  // warnings are not printed; the engine never prints

void on_progress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxScans) {
    JpegState* s = state_of(c);
    std::snprintf(s->message, sizeof s->message, "more than %d scans", kMaxScans);
    std::longjmp(s->jump, 1);
  }
}

ColorType layout_of(const jpeg_decompress_struct& c) {
  return c.jpeg_color_space == JCS_GRAYSCALE ? ColorType::gray8 : ColorType::rgb8;
}

void find_orientation(JpegState* s) {
  for (jpeg_saved_marker_ptr m = s->cinfo.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6) continue;
    if (std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    s->orientation = exif_orientation({m->data + 6, m->data_length - 6});
    return;
  }
}

// CMYK and YCCK files are read as CMYK; Adobe writes the inks inverted.
void cmyk_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned k = inverted ? in[3] : 255u - in[3];
    for (int i = 0; i < 3; ++i) {
      unsigned c = inverted ? in[i] : 255u - in[i];
      out[i] = static_cast<std::uint8_t>((c * k + 127) / 255);
    }
  }
}

// Returns false with s->message set on any libjpeg error.
bool run(JpegState* s) {
  if (setjmp(s->jump)) {
    if (s->created) jpeg_destroy_decompress(&s->cinfo);
    s->created = false;
    return false;
  }
  jpeg_decompress_struct& c = s->cinfo;
  s->err.self = s;
  c.err = jpeg_std_error(&s->err.pub);
  s->err.pub.error_exit = on_error;
  s->err.pub.output_message = on_output;
  jpeg_create_decompress(&c);
  s->created = true;
  s->progress.progress_monitor = on_progress;
  c.progress = &s->progress;
  c.mem->max_memory_to_use = static_cast<long>(
      std::min<std::uint64_t>(s->options.alloc_limit, std::numeric_limits<long>::max()));
  jpeg_mem_src(&c, s->data, static_cast<unsigned long>(s->size));
  if (!s->header_only && s->options.want_metadata) {
    jpeg_save_markers(&c, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&c, JPEG_APP0 + 2, 0xFFFF);
  }
  jpeg_read_header(&c, TRUE);
  s->header = {Format::jpeg, c.image_width, c.image_height, layout_of(c),
               static_cast<bool>(c.progressive_mode)};
  if (s->header_only) {
    jpeg_destroy_decompress(&c);
    s->created = false;
    return true;
  }
  if (s->options.want_metadata) {
    jpeg_read_icc_profile(&c, &s->icc, &s->icc_len);
    find_orientation(s);
  }
  const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  c.out_color_space = c.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  c.scale_num = s->options.jpeg_scale_eighths;
  c.scale_denom = 8;
  jpeg_calc_output_dimensions(&c);
  const unsigned bpp = bytes_per_pixel(s->header.color);
  if (pixel_bytes(c.output_width, c.output_height, bpp) > s->options.alloc_limit) {
    s->too_large = true;
    jpeg_destroy_decompress(&c);
    s->created = false;
    return false;
  }
  *s->image = blank_image(c.output_width, c.output_height, s->header.color);
  if (cmyk) {
    s->cmyk_row.resize(std::size_t{c.output_width} * 4);
    s->row = s->cmyk_row.data();
  }
  jpeg_start_decompress(&c);
  while (c.output_scanline < c.output_height) {
    std::uint8_t* out = s->image->data.data() + std::size_t{c.output_scanline} * s->image->row_bytes();
    JSAMPROW rows[1] = {cmyk ? s->row : out};
    if (jpeg_read_scanlines(&c, rows, 1) != 1) break;  // suspension cannot happen from memory
    if (cmyk) cmyk_to_rgb(s->row, out, c.output_width, c.saw_Adobe_marker);
  }
  // No jpeg_finish_decompress: every pixel is in hand, and what follows the last scan
  // (garbage, trailers) must not turn a decoded picture into a failure.
  jpeg_destroy_decompress(&c);
  s->created = false;
  return true;
}

}  // namespace

Result<Header> jpeg_header(ByteSpan bytes, std::uint64_t alloc_limit) {
  auto s = std::make_unique<JpegState>();
  s->data = bytes.data();
  s->size = bytes.size();
  s->options.alloc_limit = alloc_limit;
  s->header_only = true;
  if (!run(s.get())) return fail(corrupt("JPEG", s->message));
  return s->header;
}

Result<Decoded> jpeg_decode(ByteSpan bytes, const Options& options) {
  if (options.jpeg_scale_eighths < 1 || options.jpeg_scale_eighths > 8)
    return fail(Error::invalid_input("JPEG scale must be 1/8 to 8/8"));
  auto s = std::make_unique<JpegState>();
  Decoded out;
  s->data = bytes.data();
  s->size = bytes.size();
  s->options = options;
  s->image = &out.image;
  const bool ok = run(s.get());
  if (s->icc) {
    if (ok && s->icc_len > 0) out.icc = Bytes(s->icc, s->icc + s->icc_len);
    std::free(s->icc);
  }
  if (s->too_large) {
    auto w = scaled_side(s->header.width, options.jpeg_scale_eighths);
    auto h = scaled_side(s->header.height, options.jpeg_scale_eighths);
    auto need = pixel_bytes(w, h, bytes_per_pixel(s->header.color));
    return fail(check_limit("JPEG", w, h, need, options.alloc_limit).error());
  }
  if (!ok) return fail(corrupt("JPEG", s->message));
  out.orientation = s->orientation;
  return out;
}

std::string jpeg_version() {
  return std::to_string(LIBJPEG_TURBO_VERSION_NUMBER) + " (" + std::to_string(JPEG_LIB_VERSION) + ")";
}

}  // namespace lu::decode::detail
