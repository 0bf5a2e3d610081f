# The time zone of a position (core/repair/tz.hpp). Its boundary data is the grid of the
# npm package @photostructure/tz-lookup (CC0, built from timezone-boundary-builder, which
# the attributions line credits), pinned by version and SHA-512 and fetched with
# `npm pack` at configure time into the build folder, as the place table is.
# data/tz/make_tz_lookup turns its tz.js into the generated source LU_TZ_SOURCE, which
# the engine library compiles. The zone rules come from the system's tzdata through the
# date/tz library. Nothing generated is committed.
set(LU_TZ_PACKAGE @photostructure/tz-lookup)
set(LU_TZ_VERSION 11.7.0)
set(LU_TZ_SHA512
  41b2875ef95e96e3089401dfd898904c9354e6b2d005e4212e86f246a81767a34d18aa8d8a469192362f889e27314ed8ef9404edb05833cc638851a302e93287)
get_filename_component(LU_TZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(LU_TZ_DIR ${CMAKE_BINARY_DIR}/tz)
set(LU_TZ_JS ${LU_TZ_DIR}/package/tz.js)

include(NpmData)
lu_npm_fetch(${LU_TZ_DIR} ${LU_TZ_PACKAGE} ${LU_TZ_VERSION} ${LU_TZ_SHA512}
             photostructure-tz-lookup-${LU_TZ_VERSION}.tgz package/tz.js package/LICENSE)

add_executable(lu_make_tz_lookup ${LU_TZ_ROOT}/data/tz/make_tz_lookup.cpp)
set(LU_TZ_SOURCE ${LU_TZ_DIR}/tz_lookup_data.cpp)
add_custom_command(
  OUTPUT ${LU_TZ_SOURCE}
  COMMAND lu_make_tz_lookup ${LU_TZ_JS} ${LU_TZ_SOURCE}
  DEPENDS lu_make_tz_lookup ${LU_TZ_JS}
  COMMENT "Generating the time-zone grid"
  VERBATIM)
add_custom_target(lu_tz_gen DEPENDS ${LU_TZ_SOURCE})

# The zone rules: Debian's build of the date/tz library reads /usr/share/zoneinfo.
find_library(DATE_TZ_LIBRARY date-tz REQUIRED)
