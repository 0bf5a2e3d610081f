// Rendering a card's SVG to PNG (librsvg over cairo, text through Pango with a fontconfig
// set that holds only the embedded Nunito), the card files in the cards folder, saving a
// card where the person chose, and the cleaning of the cards folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/cards/sharecard.hpp"

namespace lu::sharecard {

inline constexpr std::uint32_t kMaxWidth = 536'870'911;  // 2^29 - 1

struct RenderedPng {
  std::string png;
  std::uint64_t collage_drawn = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A card written to the cards folder.
struct RenderedCard {
  std::filesystem::path path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t collage_drawn = 0;
};

// The SVG text as an 8-bit RGBA PNG of width x height, the document scaled to fill it.
// Errors: "card template: " + the parser's message (invalid data), "card size" (a side of
// 0 or a width above kMaxWidth), the encoder's message.
Result<std::string> svg_to_png(std::string_view svg, std::uint32_t width, std::uint32_t height);

// build_svg, then svg_to_png at the card's size.
Result<RenderedPng> render_png(const CardData& card);

// Renders the card and writes it as a new file "card-<pid>-<ns>-<seq>.png" in the cards
// folder (created on first use), through the write guard; a name already taken moves on
// to the next sequence number.
Result<RenderedCard> render_to_file(const CardData& card);

// Writes the PNG as a new file at a path the person chose. Errors: "not a PNG",
// "no folder in the path", "no such folder: " + parent, "already exists: " + target (also
// for a link that points nowhere), then the write guard's.
Status save_png(std::string_view png, const std::filesystem::path& target);

// Whether a file name is one a card can have: "card-", then decimal digits and "-" (at
// least one), then ".png", 128 bytes at most.
bool is_card_name(std::string_view name);

// The card file name after the process id, time and sequence number.
std::string card_name(std::int64_t pid, std::int64_t nanos, std::uint64_t seq);

// Removes from the cards folder the cards modified before `now - max_age`, then all but
// the `keep` newest of the rest. Only files with card names are touched; links and
// anything else stay. A missing folder is nothing to do. Answers how many were removed.
Result<std::size_t> prune_cards(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                                std::chrono::seconds max_age, std::size_t keep);

// The embedded fonts (Nunito Regular and ExtraBold), generated at build time.
std::string_view embedded_font_regular();
std::string_view embedded_font_extrabold();

}  // namespace lu::sharecard
