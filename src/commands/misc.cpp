#include "src/commands/misc.hpp"

namespace lu::app::commands {

// The addresses are written without their scheme so that the About dialog shows them as
// text, never as links that leave the application.
CommandResult attributions(Call&) {
  return Json::array({
      "Place names: GeoNames (geonames.org), cities15000, licensed under CC BY 4.0 "
      "(creativecommons.org/licenses/by/4.0). Quantized to 0.01 degrees.",
      "Time zone boundaries: timezone-boundary-builder (OpenStreetMap data, ODbL 1.0) via Lumbra's own "
      "time-zone lookup.",
      "World map outline: Made with Natural Earth (naturalearthdata.com), 1:110m land, public domain. "
      "Simplified.",
      "Share card font: Nunito, Copyright 2014 The Nunito Project Authors (github.com/googlefonts/nunito), "
      "SIL Open Font License 1.1.",
  });
}

}  // namespace lu::app::commands
