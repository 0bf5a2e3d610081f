// The card template: one CardData to the text of an SVG document. Numbers are written in
// three forms: integers, "one decimal" (always one digit after the point) and "plain"
// (the shortest text that reads back as the same double, no fraction when whole).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/base/text.hpp"
#include "core/cards/sharecard.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"

namespace lu::sharecard {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReceiptBg = "#f7f3ee";
// Also the title colour that header uses on the dark map card, so a change here shows in two
// places.
constexpr std::string_view kCertificateBg = "#f4e9da";
// Also the thin outline of the map dots, which keeps overlapping dots apart.
constexpr std::string_view kMapBg = "#2b2f38";
constexpr std::string_view kAmber = "#e8a13a";
constexpr std::string_view kInk = "#22252c";
constexpr std::string_view kGrey = "#636a77";
constexpr std::string_view kMapGrey = "#c9ced8";
constexpr std::string_view kLand = "#4a5160";
constexpr std::string_view kWhite = "#ffffff";
constexpr std::string_view kBorder = "#e6e0d8";
constexpr std::string_view kRust = "#b45309";
constexpr std::string_view kGreen = "#15803d";

// Checked on the raw file. Base64 makes it a third longer, so one photo can add about 11 MB of
// text to the document.
constexpr std::uintmax_t kMaxPhotoBytes = 8 * 1024 * 1024;
// Four tiles fill the wide layout's two by two grid and take 844 of the 1,080 units of a portrait
// row; a fifth would stretch that row to 1,062.
constexpr std::size_t kMaxPhotos = 4;

std::string d1(double v) { return fmt::format("{:.1f}", v); }
std::string plain(double v) { return fmt::format("{}", v); }

std::string_view anchor_word(Anchor a) {
  switch (a) {
    case Anchor::start: return "start";
    case Anchor::middle: return "middle";
    case Anchor::end: return "end";
  }
  // Reached only by a value outside the enumerators; the attribute still gets a valid word.
  return "start";
}

void circle(std::string& out, double cx, double cy, double r, std::string_view fill) {
  out += fmt::format(R"(<circle cx="{}" cy="{}" r="{}" fill="{}"/>)", d1(cx), d1(cy), d1(r), fill);
}

// The sizes of one layout of the statistics panel.
struct PanelStyle {
  int radius;
  // pad is the inset of rows and footer, max_row caps the height of a row, bottom is the height
  // kept for the footer, and headline and caption are the font sizes of its two lines.
  double pad, text_size, max_row, bottom, headline, caption;
};
// The values are positional, so they must follow the order of the fields: radius first, then pad
// to caption.
constexpr PanelStyle kPortraitPanel{28, 52, 40, 88, 170, 78, 32};
constexpr PanelStyle kWidePanel{18, 32, 27, 54, 96, 44, 22};

// Sizes the text up front at four characters for each started group of three bytes: 4 bytes give 4
// * (6 / 3) = 8 characters. EVP_EncodeBlock also writes a closing NUL, which lands on the string's
// own terminator. The length is passed as an int, which the photo size limit keeps in range.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// The whole content of a regular file of at most kMaxPhotoBytes; none for anything else
// or a read that fails.
std::optional<std::string> photo_bytes(const fs::path& path) {
  struct stat st {};
  // The type is checked before the open because opening a FIFO for reading would wait for a
  // writer.
  if (platform::sys::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxPhotoBytes) return std::nullopt;
  platform::Fd fd(platform::sys::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string bytes;
  char buf[65536];
  // A read may return less than the buffer holds, so the loop ends only at 0, the end of the file.
  // A read interrupted by a signal is repeated, and any other error drops the bytes gathered so
  // far.
  for (;;) {
    ssize_t n = platform::sys::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxPhotoBytes) return std::nullopt;  // grew since the look
  }
}

// Decides the type by the leading bytes, never by the file's extension; anything but JPEG or PNG
// is refused. Only the signature is looked at, so a damaged photo can still be accepted here. The
// mime view points at string literals and outlives the file's bytes.
std::optional<CollageImage> accept_photo(const fs::path& path) {
  auto read = photo_bytes(path);
  if (!read) return std::nullopt;
  const std::string& bytes = *read;
  constexpr std::string_view kJpeg("\xFF\xD8\xFF", 3);
  constexpr std::string_view kPng("\x89PNG\r\n\x1A\n", 8);
  std::string_view mime;
  if (bytes.starts_with(kJpeg)) mime = "image/jpeg";
  else if (bytes.starts_with(kPng)) mime = "image/png";
  else return std::nullopt;
  return CollageImage{base64(bytes), mime};
}

// Writes the closing line and the dot to its left. The certificate lifts the baseline by 24 to
// clear its inner frame: in portrait that frame runs at 1350 - 37.4 = 1312.6, and the text sits at
// 1282 instead of 1306.
void footer(std::string& out, bool wide, double w, double h, bool certificate, bool dark) {
  double s = wide ? 22 : 30;
  double fy = h - (wide ? 26 : 44) - (certificate ? 24 : 0);
  constexpr std::string_view kMadeWith = "Made with Lumbra";
  // The text is never measured: its width is estimated from its length.
  double n = static_cast<double>(kMadeWith.size());
  // In portrait, 16 characters at 0.52 * 30 give a width of 249.6, so the dot's centre is at 540 -
  // 124.8 - 18 = 397.2. The text moves right by 0.2 of its size to balance the dot.
  circle(out, w / 2 - n * 0.52 * s / 2 - 0.6 * s, fy - 0.33 * s, 0.22 * s, kAmber);
  text(out, 800, dark ? kMapGrey : kGrey, Anchor::middle, w / 2 + 0.2 * s, fy, s, kMadeWith);
}

// A disc with a tick of three points, all given as fractions of r, so the seal keeps its shape at
// both radii used (34 and 58).
void seal(std::string& out, double cx, double cy, double r) {
  out += fmt::format(R"(<circle cx="{}" cy="{}" r="{}" fill="{}" stroke="#ffffff" stroke-width="4"/>)", d1(cx),
                     d1(cy), d1(r), kAmber);
  out += fmt::format(
      R"(<path d="M{} {} L{} {} L{} {}" fill="none" stroke="#ffffff" stroke-width="{}" stroke-linecap="round" stroke-linejoin="round"/>)",
      d1(cx - 0.42 * r), d1(cy + 0.02 * r), d1(cx - 0.1 * r), d1(cy + 0.34 * r), d1(cx + 0.45 * r), d1(cy - 0.3 * r),
      d1(0.16 * r));
}

struct Canvas {
  double w, h;
};

// The layouts place things at fixed coordinates made for these two sizes, such as the tiles at x
// 820 or y 1050. Another size here needs those numbers changed too.
Canvas canvas_of(bool wide) { return wide ? Canvas{1200, 630} : Canvas{1080, 1350}; }

std::string singular_or(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

// Header, panel and tiles are drawn in that order, and the header's return value t is the top of
// the panel. tiles carries the last clip id used, and drawn receives the number of photos placed.
void receipt(std::string& out, const CardData& c, const std::vector<CollageImage>& images, int& tiles,
             std::uint64_t& drawn) {
  Canvas cv = canvas_of(c.wide);
  double t = header(out, c.wide, "Storage receipt", "Every photo checked, file by file", cv.w, false);
  std::vector<StatRow> rows = {
      {"Duplicates found", group_digits(c.duplicates), kInk},
      {"Space you can get back", format_bytes(c.bytes_back), kRust},
      {"Files accounted for", group_digits(c.files_accounted), kInk},
      {"Lost", group_digits(c.lost), c.lost == 0 ? kGreen : kInk},
      {"Sources checked", group_digits(c.sources), kInk},
  };
  std::optional<PanelFooter> bottom;
  // The saving takes the footer before the "0 lost" message. It must be finite because
  // format_dollars converts it to an integer, which is undefined for infinity. With no saving and
  // some files lost there is no footer, and the rows share its height.
  if (c.savings && std::isfinite(c.savings->usd_per_year) && c.savings->usd_per_year > 0) {
    std::string_view label = c.savings->label ? text::trim_white_space(*c.savings->label) : std::string_view{};
    bottom = PanelFooter{format_dollars(c.savings->usd_per_year) + "/yr",
                         std::string(label.empty() ? "cloud storage" : label) + " you can cancel"};
  } else if (c.lost == 0) {
    bottom = PanelFooter{"0 lost", "Everything accounted for"};
  }
  bool photos = !images.empty();
  PhotoSlots slots = photo_slots(c.wide, images.size(), false, cv.w);
  // Photos narrow the wide panel to end at 56 + 730 = 786, left of the tiles at 820. In portrait
  // they shorten it to end at 1020, above the tiles at 1050.
  if (c.wide) stat_panel(out, rows, bottom, true, 56, t, photos ? 730 : 1088, cv.h - t - 60);
  else stat_panel(out, rows, bottom, false, 80, t, 920, (photos ? 1020 : 1220) - t);
  drawn = photo_tiles(out, images, slots, tiles);
}

// Draws two nested frames, then the same header, panel and tiles sequence as the receipt, with a
// seal on the panel. Unlike the receipt, its panel has a footer whatever the number of lost files.
void certificate(std::string& out, const CardData& c, const std::vector<CollageImage>& images, int& tiles,
                 std::uint64_t& drawn) {
  Canvas cv = canvas_of(c.wide);
  double m = c.wide ? 14 : 22;
  int k = c.wide ? 4 : 6;
  out += fmt::format(R"(<rect x="{0}" y="{0}" width="{1}" height="{2}" rx="{0}" fill="none" stroke="{3}" stroke-width="{4}"/>)",
                     plain(m), d1(cv.w - 2 * m), d1(cv.h - 2 * m), kAmber, k);
  // The inner frame is inset 1.7 times as far as the outer one: 37.4 against 22 in portrait. Each
  // width and height loses twice the inset.
  double m2 = 1.7 * m;
  out += fmt::format(
      R"(<rect x="{0}" y="{0}" width="{1}" height="{2}" rx="{3}" fill="none" stroke="{4}" stroke-width="2" opacity="0.6"/>)",
      plain(m2), d1(cv.w - 2 * m2), d1(cv.h - 2 * m2), plain(m), kAmber);
  std::string_view issued = c.issued ? text::trim_white_space(*c.issued) : std::string_view{};
  std::string subtitle = issued.empty() ? "Every file checked, one by one" : "Issued " + std::string(issued);
  double t = header(out, c.wide, "Certificate of completeness", subtitle, cv.w, false);
  std::vector<StatRow> rows = {
      {"Files accounted for", group_digits(c.files_accounted), kInk},
      {"Sources checked", group_digits(c.sources), kInk},
      {"Duplicates set aside", group_digits(c.duplicates), kInk},
      {"Space you can get back", format_bytes(c.bytes_back), kRust},
  };
  PanelFooter bottom{group_digits(c.lost) + " lost",
                     c.lost == 0 ? "Every photo and video accounted for" : "Some files still need a look"};
  bool photos = !images.empty();
  PhotoSlots slots = photo_slots(c.wide, images.size(), false, cv.w);
  if (c.wide) {
    double w = photos ? 730 : 1088;
    // Leaves 86 below the panel where the receipt leaves 60, since the footer sits higher on this
    // card. The panel ends at 630 - 86 = 544, above the footer's baseline at 580.
    stat_panel(out, rows, bottom, true, 56, t, w, cv.h - t - 86);
    // SVG paints in document order, so the seal has to follow the panel to lie over its top right
    // corner.
    seal(out, 56 + w - 24, t + 6, 34);
  } else {
    stat_panel(out, rows, bottom, false, 80, t, 920, (photos ? 1020 : 1190) - t);
    seal(out, 956, t + 10, 58);
  }
  drawn = photo_tiles(out, images, slots, tiles);
}

void map_stat(std::string& out, Anchor anchor, double x, double number_y, double number_size, double label_y,
              double label_size, std::uint64_t n, const std::string& label) {
  text(out, 800, kAmber, anchor, x, number_y, number_size, group_digits(n));
  text(out, 400, kMapGrey, anchor, x, label_y, label_size, label);
}

// Takes the map by reference, so the caller must have checked that the card has one; build_svg
// does. The subtitle already gives countries and cities, which is why the wide layout can drop
// those two figures when photos need the room.
void life_map_card(std::string& out, const CardData& c, const lifemap::LifeMap& map,
                   const std::vector<CollageImage>& images, int& tiles, std::uint64_t& drawn) {
  Canvas cv = canvas_of(c.wide);
  std::string title = map.year ? fmt::format("My {} on a map", *map.year) : "My life map";
  std::string countries = singular_or(map.countries, "country", "countries");
  std::string cities = singular_or(map.cities, "city", "cities");
  std::string photos_label = singular_or(map.photos_with_place, "photo on the map", "photos on the map");
  // The two escaped bytes are a middle dot in UTF-8. The space after them also ends the hex
  // escape.
  std::string subtitle = group_digits(map.countries) + " " + countries + " \xC2\xB7 " + group_digits(map.cities) + " " + cities;
  double t = header(out, c.wide, title, subtitle, cv.w, true);
  if (c.wide) {
    map_layer(out, map.points, true, 56, t + 10, 730);
    if (images.empty()) {
      map_stat(out, Anchor::start, 820, t + 77, 54, t + 77 + 30.8, 22, map.countries, countries);
      map_stat(out, Anchor::start, 820, t + 197, 54, t + 197 + 30.8, 22, map.cities, cities);
      map_stat(out, Anchor::start, 820, t + 317, 54, t + 317 + 30.8, 22, map.photos_with_place, photos_label);
    } else {
      // The number and its label end at t + 104 = 284, above the pair of tiles that starts at y
      // 330.
      map_stat(out, Anchor::start, 820, t + 70, 54, t + 104, 22, map.photos_with_place, photos_label);
    }
  } else {
    map_layer(out, map.points, false, 40, t + 30, 1000);
    // The map is 141 degrees of latitude high for 360 of longitude, so at width 1000 it is 391.7
    // high. With t = 440 the numbers stand at 440 + 30 + 391.7 + 140 = 1001.7.
    double ny = t + 30 + 1000.0 * 141 / 360 + 140;
    // The three figures are centred in equal thirds of the 1,080 width: 180, 540 and 900.
    map_stat(out, Anchor::middle, cv.w / 6, ny, 72, ny + 44, 28, map.countries, countries);
    map_stat(out, Anchor::middle, 540, ny, 72, ny + 44, 28, map.cities, cities);
    map_stat(out, Anchor::middle, 900, ny, 72, ny + 44, 28, map.photos_with_place, photos_label);
  }
  PhotoSlots slots = photo_slots(c.wide, images.size(), true, cv.w);
  drawn = photo_tiles(out, images, slots, tiles);
}

}  // namespace

// y is the baseline, not the top. Only content is escaped, so callers pass it raw; text escaped
// beforehand would show its entities, as "&amp;" would become "&amp;amp;". The colour goes in as
// it is and must be a plain attribute value.
void text(std::string& out, int weight, std::string_view colour, Anchor anchor, double x, double y, double size,
          std::string_view content) {
  out += fmt::format(
      R"(<text x="{}" y="{}" font-family="Nunito" font-size="{}" font-weight="{}" fill="{}" text-anchor="{}">{}</text>)",
      d1(x), d1(y), d1(size), weight, colour, anchor_word(anchor), escape_text(content));
}

// Takes the drawing out of its own svg element and puts it in a nested one with a new position and
// viewBox. The cut is made at the first '>', so the embedded text must begin with its svg tag,
// with no XML declaration or comment before it.
void mascot(std::string& out, double x, double y, double width) {
  std::string_view doc = embedded_mascot();
  std::size_t open = doc.find('>');
  std::string_view inner = open == std::string_view::npos ? std::string_view{} : doc.substr(open + 1);
  if (auto close = inner.rfind("</svg>"); close != std::string_view::npos) inner = inner.substr(0, close);
  // The height factor is the viewBox ratio 352 / 372, so the drawing fills its box without a gap:
  // a width of 220 gives a height of 208.2.
  out += fmt::format(R"(<svg x="{}" y="{}" width="{}" height="{}" viewBox="70 80 372 352">)", d1(x), d1(y), d1(width),
                     d1(width * 0.946236559139785));
  out += inner;
  out += "</svg>";
}

// Returns the y at which the card's content may start, 180 for wide and 440 for portrait. The
// callers build their panels and maps down from it.
double header(std::string& out, bool wide, std::string_view title, std::string_view subtitle, double w, bool dark) {
  std::string_view title_colour = dark ? kCertificateBg : kInk;
  std::string_view subtitle_colour = dark ? kMapGrey : kGrey;
  if (wide) {
    mascot(out, 56, 40, 128);
    text(out, 800, title_colour, Anchor::start, 210, 98, 46, title);
    text(out, 400, subtitle_colour, Anchor::start, 210, 142, 24, subtitle);
    return 180;
  }
  mascot(out, w / 2 - 110, 64, 220);
  text(out, 800, title_colour, Anchor::middle, w / 2, 344, 64, title);
  text(out, 400, subtitle_colour, Anchor::middle, w / 2, 396, 30, subtitle);
  return 440;
}

// Lays the rows from the top and the footer from the bottom, both inset by the style's pad. h must
// exceed twice the pad plus the footer's height, or the row height would turn negative and the
// rows would run upwards.
void stat_panel(std::string& out, const std::vector<StatRow>& rows, const std::optional<PanelFooter>& footer,
                bool wide, double x, double y, double w, double h) {
  const PanelStyle& s = wide ? kWidePanel : kPortraitPanel;
  out += fmt::format(R"(<rect x="{}" y="{}" width="{}" height="{}" rx="{}" fill="{}" stroke="{}" stroke-width="2"/>)",
                     d1(x), d1(y), d1(w), d1(h), s.radius, kWhite, kBorder);
  double n = static_cast<double>(std::max<std::size_t>(rows.size(), 1));
  // Rows share the free height up to max_row. A portrait receipt with photos is 580 high: (580 -
  // 104 - 170) / 5 = 61.2 for each row. Without photos it would be 101.2, so the cap of 88
  // applies. The row count is at least 1 to avoid a division by zero.
  double rh = std::min(s.max_row, (h - 2 * s.pad - (footer ? s.bottom : 0)) / n);
  double baseline = y + s.pad + 0.68 * rh;
  for (std::size_t i = 0; i < rows.size(); ++i, baseline += rh) {
    text(out, 400, kGrey, Anchor::start, x + s.pad, baseline, s.text_size, rows[i].label);
    text(out, 800, rows[i].colour, Anchor::end, x + w - s.pad, baseline, s.text_size, rows[i].value);
    if (i + 1 < rows.size()) {
      // The baseline is 0.68 into the row, so the dotted line falls at 1.02, just past the row's
      // end. The last row has none.
      double ly = baseline + 0.34 * rh;
      out += fmt::format(
          R"(<line x1="{}" y1="{}" x2="{}" y2="{}" stroke="{}" stroke-width="2" stroke-dasharray="2 8" stroke-linecap="round"/>)",
          d1(x + s.pad), d1(ly), d1(x + w - s.pad), d1(ly), kBorder);
    }
  }
  if (!footer) return;
  double yd = y + h - s.pad - s.bottom;
  out += fmt::format(R"(<line x1="{}" y1="{}" x2="{}" y2="{}" stroke="{}" stroke-width="3" stroke-dasharray="14 10"/>)",
                     d1(x + s.pad), d1(yd), d1(x + w - s.pad), d1(yd), kInk);
  // Both baselines hang from the divider: in portrait the headline is 95.2 below it and the
  // caption 46.4 lower, within the 170 reserved.
  double hy = yd + 0.56 * s.bottom;
  text(out, 800, kRust, Anchor::middle, x + w / 2, hy, s.headline, footer->headline);
  text(out, 400, kGrey, Anchor::middle, x + w / 2, hy + 1.45 * s.caption, s.caption, footer->caption);
}

// Gives the top left corner of each tile. pair matters only when wide, where the map card has room
// for two tiles at most, so there can be fewer slots than photos.
PhotoSlots photo_slots(bool wide, std::size_t photos, bool pair, double w) {
  PhotoSlots p;
  if (photos == 0) return p;
  auto n = static_cast<double>(photos);
  if (!wide) {
    p.size = 190;
    // Centres one row of 190 wide tiles with gaps of 28, hence the step of 218. Three photos on
    // 1,080 take 626, so they start at x 227, 445 and 663.
    for (std::size_t i = 0; i < photos; ++i)
      p.slots.push_back({(w - (190 * n + 28 * (n - 1))) / 2 + 218 * static_cast<double>(i), 1050});
  } else if (pair) {
    p.size = 150;
    p.slots.push_back({820, 330});
    if (photos > 1) p.slots.push_back({994, 330});
  } else {
    p.size = 160;
    double rows = std::ceil(n / 2);
    // Fills two columns row by row, with a step of 160 + 24 = 184, centred in the 390 high band
    // below the header. Three photos make two rows, 344 high, so these start at 180 + 23 = 203 and
    // at 387.
    for (std::size_t i = 0; i < photos; ++i)
      p.slots.push_back({i % 2 == 0 ? 820.0 : 1004.0,
                         (390 - (160 * rows + 24 * (rows - 1))) / 2 + 180 + 184 * static_cast<double>(i / 2)});
  }
  return p;
}

// Draws as many photos as there are both images and slots, and returns that number; images beyond
// the slots are left out and not counted.
std::uint64_t photo_tiles(std::string& out, const std::vector<CollageImage>& images, const PhotoSlots& slots,
                          int& tile_counter) {
  std::size_t n = std::min(images.size(), slots.slots.size());
  double s = slots.size, r = 0.08 * s;
  for (std::size_t i = 0; i < n; ++i) {
    auto [x, y] = slots.slots[i];
    // Clip ids must be unique in the whole document, because url(#...) finds an element by its id.
    // The counter therefore belongs to the caller and is raised before use.
    int id = ++tile_counter;
    out += fmt::format(R"(<clipPath id="tile{}"><rect x="{}" y="{}" width="{}" height="{}" rx="{}"/></clipPath>)", id,
                       d1(x), d1(y), d1(s), d1(s), d1(r));
    // A white mat 6 units wider on each side. It comes before the image so that the photo covers
    // its middle.
    out += fmt::format(R"(<rect x="{}" y="{}" width="{}" height="{}" rx="{}" fill="{}"/>)", d1(x - 6), d1(y - 6),
                       d1(s + 12), d1(s + 12), d1(r + 4), kWhite);
    // The raw string needs the svg delimiter because the text itself contains a parenthesis
    // followed by a quote, which would end a plain one. The "slice" word makes the photo fill the
    // square, cropping its longer side evenly.
    out += fmt::format(
        R"svg(<image x="{}" y="{}" width="{}" height="{}" preserveAspectRatio="xMidYMid slice" clip-path="url(#tile{})" href="data:{};base64,)svg",
        d1(x), d1(y), d1(s), d1(s), id, images[i].mime);
    out += images[i].base64;
    out += "\"/>";
  }
  return n;
}

void map_layer(std::string& out, const std::vector<lifemap::LifePoint>& points, bool wide, double x, double y,
               double map_width) {
  // One degree takes the same length in both directions. The outline is scaled by the same k as
  // the points, so its path must be in degrees from the top left corner, or the dots would miss
  // the land.
  double k = map_width / 360;
  out += fmt::format(R"svg(<g transform="translate({} {}) scale({:.4f})"><path d=")svg", d1(x), d1(y), k);
  out += lifemap::world_outline();
  out += fmt::format(R"(" fill="{}"/></g>)", kLand);
  double a = wide ? 4 : 6;
  for (const auto& p : points) {
    // Points outside the drawn area move to its edge: latitude to -57..84, longitude to -180..180.
    // On the portrait map, latitude 48 and longitude 2 give u 182 and v 36, so the dot lies at 40
    // + 505.6 = 545.6 and 470 + 100 = 570.
    double lat = std::max(p.lat, -57.0), lon = std::max(p.lon, -180.0);
    double u = lon > 180 ? 360 : lon + 180;
    double v = lat > 84 ? 0 : 84 - lat;
    double cx = x + u * k, cy = y + v * k;
    double count = static_cast<double>(std::max<std::uint64_t>(p.count, 1));
    // The radius grows with the logarithm of the count, so a busy place does not cover the map. In
    // portrait a count of 1 gives 6, 16 gives 16.8, and from about 220 the cap of 27 holds. A
    // count of 0 is taken as 1, since its logarithm is not finite.
    double r = std::min(4.5 * a, (0.45 * std::log2(count) + 1) * a);
    out += fmt::format(R"(<circle cx="{}" cy="{}" r="{}" fill="{}" opacity="0.22"/>)", d1(cx), d1(cy), d1(1.9 * r), kAmber);
    out += fmt::format(R"(<circle cx="{}" cy="{}" r="{}" fill="{}" stroke="{}" stroke-width="1"/>)", d1(cx), d1(cy),
                       d1(r), kAmber, kMapBg);
  }
}

// Keeps the given order and stops once kMaxPhotos are accepted, without opening the rest. A
// refused file is skipped silently and does not use up a place.
std::vector<CollageImage> accept_collage(const std::vector<fs::path>& paths) {
  std::vector<CollageImage> images;
  for (const auto& p : paths) {
    if (images.size() == kMaxPhotos) break;
    if (auto image = accept_photo(p)) images.push_back(std::move(*image));
  }
  return images;
}

Result<BuiltSvg> build_svg(const CardData& card) {
  // Checked before any photo is read; the map branch below dereferences life_map without looking
  // again.
  if (card.kind == CardKind::life_map && !card.life_map)
    return fail(Error::invalid_input("a life map card needs the map data"));
  Canvas cv = canvas_of(card.wide);
  BuiltSvg built;
  built.width = static_cast<std::uint32_t>(cv.w);
  built.height = static_cast<std::uint32_t>(cv.h);
  std::vector<CollageImage> images = accept_collage(card.collage);
  std::string& out = built.svg;
  out.reserve(64 * 1024);
  // The viewBox equals the size in pixels, so every coordinate in the template is a pixel at the
  // card's natural size.
  out += fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}">)",
                     built.width, built.height);
  std::string_view bg = card.kind == CardKind::receipt ? kReceiptBg
                        : card.kind == CardKind::certificate ? kCertificateBg
                                                             : kMapBg;
  // The background must come first, as whatever is painted later covers it.
  out += fmt::format(R"(<rect width="{}" height="{}" fill="{}"/>)", built.width, built.height, bg);
  // Starts at 0 for each document, so the same card gives the same clip ids every time.
  int tiles = 0;
  switch (card.kind) {
    case CardKind::receipt: receipt(out, card, images, tiles, built.collage_drawn); break;
    case CardKind::certificate: certificate(out, card, images, tiles, built.collage_drawn); break;
    case CardKind::life_map: life_map_card(out, card, *card.life_map, images, tiles, built.collage_drawn); break;
  }
  footer(out, card.wide, cv.w, cv.h, card.kind == CardKind::certificate, card.kind == CardKind::life_map);
  out += "</svg>";
  return built;
}

}  // namespace lu::sharecard
