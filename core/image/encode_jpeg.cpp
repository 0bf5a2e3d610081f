/*
 * Turns pixel images into JPEG bytes with libjpeg. to_rgb8() brings other layouts to the 8-bit RGB
 * that jpeg() asserts, so it has to run first for them. jpeg() lets compress() do the libjpeg work
 * and copies the result into a vector. A libjpeg error jumps from on_error() back into compress(),
 * which answers false, and the message left in EncodeError becomes the returned error.
 */
#include "core/image/encode_jpeg.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>

namespace lu::encode {

namespace {

// libjpeg leaves through longjmp on an error; this holds the message.
struct EncodeError {
  // Must stay the first member: libjpeg holds a pointer to it, and on_error casts that pointer
  // back to the whole struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr c) {
  auto* e = reinterpret_cast<EncodeError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

void on_output(j_common_ptr) {}

// Only trivially destructible locals live across the setjmp.
bool compress(const decode::Image& rgb, int quality, unsigned char** out, unsigned long* out_size,
              EncodeError& err) {
  jpeg_compress_struct c{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.output_message = on_output;
  // Armed before jpeg_create_compress, which can itself fail; c is zeroed above, so destroying it
  // then is valid.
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
  // Needs in_color_space set and resets the quality tables, so it goes between the two.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row[1] = {const_cast<std::uint8_t*>(rgb.data.data()) + std::size_t{c.next_scanline} * rgb.row_bytes()};
    jpeg_write_scanlines(&c, row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace

decode::Image to_rgb8(const decode::Image& src) {
  if (src.color == decode::ColorType::rgb8) return src;
  decode::Image out;
  out.width = src.width, out.height = src.height, out.color = decode::ColorType::rgb8;
  out.data.resize(std::size_t{src.width} * src.height * 3);
  const unsigned ch = decode::channels(src.color), bpp = decode::bytes_per_pixel(src.color);
  const unsigned sample = bpp / ch;
  auto value = [&](const std::uint8_t* p) -> std::uint8_t {
    if (sample == 1) return *p;
    if (sample == 2) {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      // Rounds to nearest: 128 gives 256 / 257 = 0, 129 gives 1, 65535 gives 255.
      return static_cast<std::uint8_t>((v + 128u) / 257u);
    }
    float f;
    std::memcpy(&f, p, 4);
    // Written this way round so that NaN also gives 0; casting NaN to an integer is undefined.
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

Result<std::vector<std::uint8_t>> jpeg(const decode::Image& rgb, int quality) {
  LU_ASSERT(rgb.color == decode::ColorType::rgb8);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  EncodeError err{};
  const bool ok = compress(rgb, quality, &buf, &len, err);
  std::vector<std::uint8_t> out;
  if (ok && buf) out.assign(buf, buf + len);
  std::free(buf);
  if (!ok) return fail(Error::other(err.message));
  return out;
}

}  // namespace lu::encode
