// The contact sheet the tool is shown, its cache key and the request line that carries it.
#include <blake3.h>
#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/ai_names/ai_names_run.hpp"
#include "core/image/encode_jpeg.hpp"
#include "core/image/resample.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/hashio.hpp"

namespace lu::ai_names {

namespace {

using decode::ColorType;
using decode::Image;

constexpr std::uint8_t kBackground = 24;

Result<Bytes> encode(const Image& rgb) {
  auto out = encode::jpeg(rgb, kSheetQuality);
  if (!out) return fail(Error::other("could not encode the contact sheet: " + out.error().text));
  return std::move(*out);
}

// Standard base64 with "=" padding, so the length of the text is a multiple of four; no bytes give
// an empty text.
std::string base64(std::span<const std::uint8_t> in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // This is the exact final length: 4 bytes of input give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (std::size_t rest = in.size() - i) {
    // One or two bytes are left over. The missing ones count as zero bits and their characters
    // become "=": the single byte 0x4D gives indexes 19 and 16, so "TQ==".
    std::uint32_t v = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

// Lays the pictures out as near to a square as whole columns allow. 50 pictures give 8 columns of
// 200 pixel cells and 7 rows, so 1600 by 1400; 5 give 3 columns, the cell capped at 320, and 2
// rows, so 960 by 640. Zero pictures are laid out as one.
SheetGeometry sheet_geometry(std::size_t n) {
  SheetGeometry g;
  auto cols = static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(std::max<std::size_t>(n, 1)))));
  // ceil of a square root in floating point can land one off for perfect squares: settle it.
  while (cols > 1 && std::size_t{cols - 1} * (cols - 1) >= n) --cols;
  while (std::size_t{cols} * cols < n) ++cols;
  g.cols = std::clamp<std::uint32_t>(cols, 1, 8);
  g.cell = std::min(kSheetWidth / g.cols, kMaxCell);
  g.width = g.cols * g.cell;
  g.height = static_cast<std::uint32_t>((std::max<std::size_t>(n, 1) + g.cols - 1) / g.cols) * g.cell;
  return g;
}

Result<Bytes> build_contact_sheet(std::span<const decode::Image> pictures) {
  LU_ASSERT(!pictures.empty() && pictures.size() <= kSheetPhotos);  // the run shows 1 to 50
  const SheetGeometry g = sheet_geometry(pictures.size());
  Image sheet;
  sheet.width = g.width, sheet.height = g.height, sheet.color = ColorType::rgb8;
  sheet.data.assign(std::size_t{g.width} * g.height * 3, kBackground);
  // Leaves at least 2 pixels of background on each side of a shrunk picture, so that neighbours do
  // not touch.
  const std::uint32_t box = g.cell - 4;
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    Image pic = encode::to_rgb8(pictures[k]);
    // An empty picture leaves its cell blank; the later ones keep their places, since a place
    // depends on k alone.
    if (pic.width == 0 || pic.height == 0) continue;
    // Only larger pictures are resized. A smaller one keeps its size and is centred.
    if (pic.width > box || pic.height > box) {
      auto [w, h] = resample::fit_inside(pic.width, pic.height, box);
      pic = resample::area_average(pic, w, h);
    }
    // Centres the picture in its cell: with 8 columns of 200, picture 10 at 196 wide starts at 2 *
    // 200 + 2 = 402. The min keeps the unsigned subtraction from wrapping.
    const std::uint32_t x0 = static_cast<std::uint32_t>(k % g.cols) * g.cell + (g.cell - std::min(pic.width, g.cell)) / 2;
    const std::uint32_t y0 = static_cast<std::uint32_t>(k / g.cols) * g.cell + (g.cell - std::min(pic.height, g.cell)) / 2;
    for (std::uint32_t y = 0; y < pic.height && y0 + y < g.height; ++y) {
      const std::uint32_t w = std::min(pic.width, g.width - x0);
      // Rows are copied singly because the picture's row length differs from the sheet's.
      std::memcpy(sheet.data.data() + (std::size_t{y0 + y} * g.width + x0) * 3,
                  pic.data.data() + std::size_t{y} * pic.row_bytes(), std::size_t{w} * 3);
    }
  }
  return encode(sheet);
}

std::string cache_key(std::string_view prompt, std::string_view schema, std::span<const std::uint8_t> sheet) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  const std::string head = "lu-ai-names:v" + std::to_string(kPromptVersion);
  const char nul = '\0';
  blake3_hasher_update(&h, head.data(), head.size());
  // The NUL marks where a part ends. Without it, text moved from the end of the prompt to the
  // start of the schema would give the same key.
  blake3_hasher_update(&h, &nul, 1);
  blake3_hasher_update(&h, prompt.data(), prompt.size());
  blake3_hasher_update(&h, &nul, 1);
  blake3_hasher_update(&h, schema.data(), schema.size());
  blake3_hasher_update(&h, &nul, 1);
  blake3_hasher_update(&h, sheet.data(), sheet.size());
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
  return hashio::to_hex(out);
}

std::string request_line(std::span<const std::uint8_t> sheet, std::string_view prompt) {
  // nlohmann's plain json keeps object keys sorted and dumps without blanks.
  nlohmann::json image = {{"type", "image"},
                          {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", base64(sheet)}}}};
  nlohmann::json text = {{"type", "text"}, {"text", std::string(prompt)}};
  nlohmann::json request = {{"type", "user"},
                            {"message", {{"role", "user"}, {"content", nlohmann::json::array({image, text})}}}};
  // The line break ends the request. Breaks inside the prompt are escaped by dump, so the request
  // stays on one line; dump throws when the prompt is not valid UTF-8.
  return request.dump() + "\n";
}

}  // namespace lu::ai_names
