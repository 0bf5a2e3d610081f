// Share cards: a storage receipt, a certificate of completeness or a life map, in
// portrait (1080 x 1350) or wide (1200 x 630), as SVG text drawn from our own template
// and rasterised to PNG with only the embedded Nunito font. The layout is absolute:
// every element sits at computed coordinates and text is never measured, so the same
// data always gives the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/cards/lifemap.hpp"

namespace lu::sharecard {

enum class CardKind { receipt = 0, certificate = 1, life_map = 2 };
enum class CardSize { portrait = 0, wide = 1 };

// The words of the page's contract ("receipt", "portrait", ...); none for another text.
std::optional<CardKind> card_kind_of(std::string_view word);
std::optional<CardSize> card_size_of(std::string_view word);

struct CardSavings {
  double usd_per_year = 0;
  std::optional<std::string> label;  // the chosen plans' names
};

struct CardData {
  std::optional<CardSavings> savings;
  std::optional<std::string> issued;  // a certificate's date, shown after "Issued "
  std::uint64_t duplicates = 0;
  std::uint64_t bytes_back = 0;
  std::uint64_t files_accounted = 0;
  std::uint64_t lost = 0;
  std::uint64_t sources = 0;
  std::vector<std::filesystem::path> collage;  // candidate photos in the person's order
  std::optional<lifemap::LifeMap> life_map;
  bool wide = false;
  CardKind kind = CardKind::receipt;
};

struct BuiltSvg {
  std::string svg;
  std::uint64_t collage_drawn = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The card's SVG. Fails only for a life-map card without its map (invalid input).
Result<BuiltSvg> build_svg(const CardData& card);

// ---- The building blocks, each appending to the SVG text `out`. ----

enum class Anchor { start, middle, end };

// One row of the statistics panel.
struct StatRow {
  std::string label;
  std::string value;
  std::string_view colour;
};
// The optional bottom block of the panel.
struct PanelFooter {
  std::string headline;
  std::string caption;
};
struct SlotPos {
  double x = 0, y = 0;
};
struct PhotoSlots {
  std::vector<SlotPos> slots;
  double size = 0;
};
// A collage photo accepted for embedding.
struct CollageImage {
  std::string base64;
  std::string_view mime;  // "image/jpeg" or "image/png"
};

void text(std::string& out, int weight, std::string_view colour, Anchor anchor, double x, double y, double size,
          std::string_view content);
void mascot(std::string& out, double x, double y, double width);
// Mascot, title and subtitle; answers the y where the card's body starts.
double header(std::string& out, bool wide, std::string_view title, std::string_view subtitle, double w, bool dark);
void stat_panel(std::string& out, const std::vector<StatRow>& rows, const std::optional<PanelFooter>& footer, bool wide,
                double x, double y, double w, double h);
PhotoSlots photo_slots(bool wide, std::size_t photos, bool pair, double w);
// Writes one clipped tile per slot that has an image; answers how many it drew.
std::uint64_t photo_tiles(std::string& out, const std::vector<CollageImage>& images, const PhotoSlots& slots,
                          int& tile_counter);
void map_layer(std::string& out, const std::vector<lifemap::LifePoint>& points, bool wide, double x, double y,
               double map_width);

// The collage's first four usable photos: regular files of at most 8 MiB that begin with
// the JPEG or PNG signature; any other path is skipped without a word.
std::vector<CollageImage> accept_collage(const std::vector<std::filesystem::path>& paths);

// ---- Texts. ----
// 1,234,567
std::string group_digits(std::uint64_t n);
// 999 bytes, 1.5 GB, 12 GB (decimal units up to TB)
std::string format_bytes(std::uint64_t bytes);
// $120, $119.88, $1,234.05 (negative amounts count as $0)
std::string format_dollars(double usd);
// A text element's content: markup characters as entities, control characters other
// than the tab dropped.
std::string escape_text(std::string_view s);

// The mascot drawing the page shows (ui/public/mascot.svg), embedded at build time.
std::string_view embedded_mascot();

}  // namespace lu::sharecard
