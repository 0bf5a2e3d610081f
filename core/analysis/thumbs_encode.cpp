// The thumbnail's pixels and its JPEG: decoded from the content (JPEG at the smallest
// DCT scale that still covers the target, which is what keeps large photos cheap),
// shrunk by area averaging to the exact target size, turned upright, encoded with
// libjpeg-turbo at quality 82.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "core/analysis/thumbs.hpp"
#include "core/image/decode.hpp"
#include "core/image/decode_heif.hpp"
#include "core/image/resample.hpp"

namespace lu::thumbs {

namespace {

using decode::ColorType;
using decode::Image;

constexpr std::uint64_t kDecodeLimit = 512ull << 20;
constexpr int kQuality = 82;

bool turns(std::optional<std::uint32_t> o) { return o && *o >= 2 && *o <= 8; }
bool swaps_sides(std::uint32_t o) { return o >= 5 && o <= 8; }

// A decoded picture not yet turned, and the turn it needs.
struct Pending {
  Image image;
  std::uint32_t full_width = 0, full_height = 0;  // before any DCT scaling
  std::uint32_t orientation = 1;
};

// The largest JPEG reduction (8/8, 4/8, 2/8 or 1/8) whose output still covers the target.
unsigned jpeg_scale(std::uint32_t w, std::uint32_t h, std::uint32_t size) {
  const auto [tw, th] = std::max(w, h) > size ? resample::fit_inside(w, h, size) : std::pair{w, h};
  unsigned best = 8;
  for (unsigned m : {4u, 2u, 1u})
    if (decode::scaled_side(w, m) >= tw && decode::scaled_side(h, m) >= th) best = m;
  return best;
}

Result<Pending> decode_source(std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> recorded,
                              std::uint32_t size) {
  if (decode::is_heif(bytes)) {
    // The container's own turn is applied by the decoder; the recorded one would repeat it.
    auto img = decode::decode_heif(bytes, kDecodeLimit);
    if (!img) return fail(std::move(img.error()));
    const std::uint32_t w = img->width, h = img->height;
    return Pending{std::move(*img), w, h, 1};
  }
  auto format = decode::guess_format(bytes);
  if (!format) return fail(Error::invalid_data("not an image this program can decode"));
  auto header = decode::read_header(bytes, kDecodeLimit, *format);
  if (!header) return fail(std::move(header.error()));
  decode::Options options{kDecodeLimit, 8, true};
  if (*format == decode::Format::jpeg) options.jpeg_scale_eighths = jpeg_scale(header->width, header->height, size);
  auto decoded = decode::decode(bytes, options, *format);
  if (!decoded) return fail(std::move(decoded.error()));
  const std::uint32_t turn = turns(decoded->orientation) ? *decoded->orientation : turns(recorded) ? *recorded : 1;
  return Pending{std::move(decoded->image), header->width, header->height, turn};
}

// 8-bit RGB of any layout: grey spread over the three, alpha dropped, 16-bit samples
// divided by 257 and floats scaled from 0..1, both rounded.
Image to_rgb8(const Image& src) {
  if (src.color == ColorType::rgb8) return src;
  Image out;
  out.width = src.width, out.height = src.height, out.color = ColorType::rgb8;
  out.data.resize(std::size_t{src.width} * src.height * 3);
  const unsigned ch = decode::channels(src.color), bpp = decode::bytes_per_pixel(src.color);
  const unsigned sample = bpp / ch;
  auto value = [&](const std::uint8_t* p) -> std::uint8_t {
    if (sample == 1) return *p;
    if (sample == 2) {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return static_cast<std::uint8_t>((v + 128u) / 257u);
    }
    float f;
    std::memcpy(&f, p, 4);
    if (!(f > 0)) return 0;
    return f >= 1 ? 255 : static_cast<std::uint8_t>(f * 255.0f + 0.5f);
  };
  const std::uint8_t* s = src.data.data();
  std::uint8_t* o = out.data.data();
  for (std::size_t i = 0, n = std::size_t{src.width} * src.height; i < n; ++i, s += bpp, o += 3) {
    if (ch <= 2) {
      o[0] = o[1] = o[2] = value(s);
    } else {
      for (unsigned c = 0; c < 3; ++c) o[c] = value(s + c * sample);
    }
  }
  return out;
}

// Shrinks to the size the full picture would get once turned, then turns: area
// averaging treats both axes alike, so the order gives the same pixels and the turn
// works on the small picture.
Image shrink_and_turn(Pending p, std::uint32_t size) {
  const bool swap = swaps_sides(p.orientation);
  const std::uint32_t ow = swap ? p.full_height : p.full_width, oh = swap ? p.full_width : p.full_height;
  Image img = std::move(p.image);
  if (std::max(ow, oh) > size) {
    auto [tw, th] = resample::fit_inside(ow, oh, size);
    if (swap) std::swap(tw, th);
    if (tw != img.width || th != img.height) img = resample::area_average(img, tw, th);
  }
  return decode::apply_orientation(to_rgb8(img), p.orientation);
}

// libjpeg leaves through longjmp on an error; this holds the message.
struct EncodeError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_encode_error(j_common_ptr c) {
  auto* e = reinterpret_cast<EncodeError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

void on_encode_output(j_common_ptr) {}

// Only trivially destructible locals live across the setjmp.
bool compress(const Image& rgb, unsigned char** out, unsigned long* out_size, EncodeError& err) {
  jpeg_compress_struct c{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_encode_error;
  err.pub.output_message = on_encode_output;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, out, out_size);
  c.image_width = rgb.width;
  c.image_height = rgb.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, kQuality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row[1] = {const_cast<std::uint8_t*>(rgb.data.data()) + std::size_t{c.next_scanline} * rgb.row_bytes()};
    jpeg_write_scanlines(&c, row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

Result<Bytes> encode_rgb(const Image& rgb) {
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  EncodeError err{};
  const bool ok = compress(rgb, &buf, &len, err);
  Bytes out;
  if (ok && buf) out.assign(buf, buf + len);
  std::free(buf);
  if (!ok) return fail(Error::other(std::string("could not encode JPEG: ") + err.message));
  return out;
}

}  // namespace

Result<Bytes> encode_jpeg(std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> orientation,
                          std::uint32_t size) {
  auto pending = decode_source(bytes, orientation, size);
  if (!pending) return fail(std::move(pending.error()));
  if (pending->image.width == 0 || pending->image.height == 0)
    return fail(Error::invalid_data("image has no pixels"));
  return encode_rgb(shrink_and_turn(std::move(*pending), std::max<std::uint32_t>(size, 1)));
}

}  // namespace lu::thumbs
