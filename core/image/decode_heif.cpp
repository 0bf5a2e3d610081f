/*
 * Recognises HEIF data and decodes its primary image into an 8-bit RGB Image with libheif. Both
 * entry points go through init_once before they use the library. decode_heif goes from context to
 * image handle to decoded picture, and compares the size given by the handle with the limit before
 * it asks for pixels. copy_rgb then moves the rows into an Image that no longer depends on
 * libheif. The library objects sit in HeifPtr, so early returns release them.
 */
#include "core/image/decode_heif.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "core/image/decode_formats.hpp"

namespace lu::decode {

namespace {

// No side of a real photo comes near this; libheif refuses larger ones before it
// allocates anything.
constexpr int kMaxSide = 65535;

// One deleter serves all four libheif types: the pointer's type selects the matching release call.
struct HeifFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
  void operator()(heif_image* i) const { heif_image_release(i); }
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
template <class T>
using HeifPtr = std::unique_ptr<T, HeifFree>;

Error heif_failed(const heif_error& e) { return detail::corrupt("HEIF", e.message ? e.message : "unknown error"); }

// libheif keeps its plugins registered once per process.
void init_once() {
  // The initialiser of a function-local static runs once, even when several threads arrive
  // together.
  static const bool done = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)done;
}

Image copy_rgb(const heif_image* img, int width, int height) {
  int stride = 0;
  // Source rows lie stride bytes apart and may be padded, so they are copied one at a time rather
  // than as one block.
  const std::uint8_t* p = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
  Image out = detail::blank_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                  ColorType::rgb8);
  for (int y = 0; y < height; ++y)
    std::memcpy(out.data.data() + std::size_t(y) * out.row_bytes(), p + std::size_t(y) * stride, out.row_bytes());
  return out;
}

}  // namespace

bool is_heif(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12) return false;
  init_once();
  const int len = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  return heif_check_filetype(bytes.data(), len) == heif_filetype_yes_supported;
}

Result<Image> decode_heif(std::span<const std::uint8_t> bytes, std::uint64_t alloc_limit) {
  init_once();
  HeifPtr<heif_context> ctx(heif_context_alloc());
  if (!ctx) return fail(Error::invalid_input("out of memory while reading HEIF"));
  heif_context_set_maximum_image_size_limit(ctx.get(), kMaxSide);
  // The context refers to the caller's bytes, not to a copy, so they have to stay valid until ctx
  // is destroyed.
  if (auto e = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr); e.code)
    return fail(heif_failed(e));
  heif_image_handle* raw_handle = nullptr;
  if (auto e = heif_context_get_primary_image_handle(ctx.get(), &raw_handle); e.code) return fail(heif_failed(e));
  HeifPtr<heif_image_handle> handle(raw_handle);
  const int w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
  if (w <= 0 || h <= 0) return fail(detail::corrupt("HEIF", "no image size"));
  // A 4000 x 3000 photo counts as 8000 * 3000 * 3 = 72,000,000 bytes.
  const std::uint64_t need = detail::pixel_bytes(std::uint64_t(w) * 2, std::uint64_t(h), 3);
  if (auto s = detail::check_limit("HEIF", std::uint32_t(w), std::uint32_t(h), need, alloc_limit); !s)
    return fail(s.error());
  HeifPtr<heif_decoding_options> options(heif_decoding_options_alloc());
  options->convert_hdr_to_8bit = 1;
  heif_image* raw_image = nullptr;
  if (auto e = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                                 options.get());
      e.code)
    return fail(heif_failed(e));
  HeifPtr<heif_image> image(raw_image);
  const int ow = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int oh = heif_image_get_height(image.get(), heif_channel_interleaved);
  // The decoded size may differ from the handle's, but more than four times its pixel count is
  // refused before copy_rgb allocates.
  if (ow <= 0 || oh <= 0 || std::uint64_t(ow) * oh > std::uint64_t(w) * h * 4)
    return fail(detail::corrupt("HEIF", "decoded picture of unexpected size"));
  return copy_rgb(image.get(), ow, oh);
}

}  // namespace lu::decode
