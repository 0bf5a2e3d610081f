# The share cards' embedded data (core/cards/): the world outline of the life map, from
# Natural Earth's 1:110m land in the npm package world-atlas (public domain), and the
# Nunito font the cards are drawn with, from @expo-google-fonts/nunito (SIL Open Font
# License). Both are pinned by version and SHA-512 and fetched at configure time as the
# place table is; data/cards/make_card_data turns them into the generated source
# LU_CARD_DATA_SOURCE (with the page's mascot drawing), which the engine library
# compiles. Nothing generated is committed.
include(NpmData)
get_filename_component(LU_CARD_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

set(LU_ATLAS_DIR ${CMAKE_BINARY_DIR}/cards/atlas)
lu_npm_fetch(${LU_ATLAS_DIR} world-atlas 2.0.2
  2177d5d2ac25297a5c933d458705d5c0a46388884e9d6b6d3ac926e42b7132c8e013f317018447589aa05cea4cf0891c3c1a179f24d4e651477186b90a11b42d
  world-atlas-2.0.2.tgz package/land-110m.json package/LICENSE)

set(LU_FONT_DIR ${CMAKE_BINARY_DIR}/cards/font)
lu_npm_fetch(${LU_FONT_DIR} @expo-google-fonts/nunito 0.4.2
  d4a096a61c3f236ba0a9fb3d8911d40a43d39e898d8063ed17802fa95aaea042b1af410bfa670b34b81e8b1b2c95b69215ebd147afca240137b1cf20d15698d1
  expo-google-fonts-nunito-0.4.2.tgz
  package/400Regular/Nunito_400Regular.ttf package/800ExtraBold/Nunito_800ExtraBold.ttf package/LICENSE_FONT)

add_executable(lu_make_card_data ${LU_CARD_ROOT}/data/cards/make_card_data.cpp)
target_link_libraries(lu_make_card_data PRIVATE nlohmann_json::nlohmann_json)
set(LU_CARD_DATA_SOURCE ${CMAKE_BINARY_DIR}/cards/card_data.cpp)
set(LU_CARD_DATA_INPUTS
  ${LU_ATLAS_DIR}/package/land-110m.json
  ${LU_FONT_DIR}/package/400Regular/Nunito_400Regular.ttf
  ${LU_FONT_DIR}/package/800ExtraBold/Nunito_800ExtraBold.ttf
  ${LU_CARD_ROOT}/ui/public/mascot.svg)
add_custom_command(
  OUTPUT ${LU_CARD_DATA_SOURCE}
  COMMAND lu_make_card_data ${LU_CARD_DATA_INPUTS} ${LU_CARD_DATA_SOURCE}
  DEPENDS lu_make_card_data ${LU_CARD_DATA_INPUTS}
  COMMENT "Generating the world outline and the card font"
  VERBATIM)
add_custom_target(lu_card_data_gen DEPENDS ${LU_CARD_DATA_SOURCE})

# SVG to PNG: librsvg over cairo, text through Pango and fontconfig.
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo pangocairo pangoft2 fontconfig)
