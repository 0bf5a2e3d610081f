#include "core/cards/sharecard_png.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <vector>

namespace lu::sharecard {
namespace {

// libpng reports errors by a long jump back into encode_png; the message is kept here.
struct Writer {
  std::string out;
  std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t size) {
  auto* w = static_cast<Writer*>(png_get_io_ptr(png));
  w->out.append(reinterpret_cast<const char*>(data), size);
}

void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
  auto* w = static_cast<Writer*>(png_get_error_ptr(png));
  w->error = message ? message : "PNG encoding failed";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// One row of premultiplied native ARGB words to straight RGBA bytes. Most of a card is
// opaque, where nothing needs dividing.
void straight_row(const std::uint32_t* in, std::uint32_t width, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x, out += 4) {
    const std::uint32_t px = in[x];
    const std::uint32_t a = px >> 24;
    std::uint32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
    if (a == 0) {
      r = g = b = 0;
    } else if (a != 255) {
      r = (r * 255 + a / 2) / a;
      g = (g * 255 + a / 2) / a;
      b = (b * 255 + a / 2) / a;
    }
    out[0] = static_cast<std::uint8_t>(r);
    out[1] = static_cast<std::uint8_t>(g);
    out[2] = static_cast<std::uint8_t>(b);
    out[3] = static_cast<std::uint8_t>(a);
  }
}

// The long jump must not cross a frame that owns C++ objects: this one owns none.
bool write_rows(png_structp png, png_infop info, const std::uint8_t* pixels, std::uint32_t width,
                std::uint32_t height, std::size_t stride, std::uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    straight_row(reinterpret_cast<const std::uint32_t*>(pixels + y * stride), width, row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Result<std::string> encode_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                               std::size_t stride) {
  if (width == 0 || height == 0 || stride < std::size_t{width} * 4)
    return fail(Error::invalid_input("png: no picture to encode"));
  Writer writer;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, on_error, on_warning);
  if (!png) return fail(Error::other("png: out of memory"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail(Error::other("png: out of memory"));
  }
  png_set_write_fn(png, &writer, on_write, on_flush);
  // A card compresses to well under half its pixel bytes: one reservation saves most of
  // the growing.
  writer.out.reserve(std::size_t{width} * height / 2);
  std::vector<std::uint8_t> row(std::size_t{width} * 4);
  bool ok = write_rows(png, info, pixels, width, height, stride, row.data());
  png_destroy_write_struct(&png, &info);
  if (!ok) return fail(Error::other("png: " + writer.error));
  return std::move(writer.out);
}

}  // namespace lu::sharecard
