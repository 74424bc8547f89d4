# TagLib and libgpod, for the player's music folder scan and iPod import. Debian packages them
# natively only, so the 32-bit Windows build goes without, and its player says so when asked.
#
#   TUNETRAIL_REAL_INPUTS=ON    required: a missing package stops the configuration
#   TUNETRAIL_REAL_INPUTS=OFF   never: the commands report that the build lacks them
#   TUNETRAIL_REAL_INPUTS=AUTO  when pkg-config finds both (the default)
#
# Sets TUNETRAIL_REAL_INPUTS_ENABLED and, when it is on, the targets PkgConfig::taglib,
# PkgConfig::libgpod and PkgConfig::glib (which libgpod needs anyway).
set(TUNETRAIL_REAL_INPUTS AUTO CACHE STRING "Build the TagLib scan and the libgpod import: ON, OFF or AUTO")
set_property(CACHE TUNETRAIL_REAL_INPUTS PROPERTY STRINGS ON OFF AUTO)

set(TUNETRAIL_REAL_INPUTS_ENABLED OFF)
if(TUNETRAIL_REAL_INPUTS STREQUAL "ON" OR (TUNETRAIL_REAL_INPUTS STREQUAL "AUTO" AND NOT WIN32))
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(taglib IMPORTED_TARGET taglib)
    pkg_check_modules(libgpod IMPORTED_TARGET libgpod-1.0)
    pkg_check_modules(glib IMPORTED_TARGET glib-2.0)
  endif()
  if(TARGET PkgConfig::taglib AND TARGET PkgConfig::libgpod AND TARGET PkgConfig::glib)
    set(TUNETRAIL_REAL_INPUTS_ENABLED ON)
  elseif(TUNETRAIL_REAL_INPUTS STREQUAL "ON")
    message(FATAL_ERROR "TUNETRAIL_REAL_INPUTS=ON needs pkg-config, taglib and libgpod-1.0: run scripts/install-deps native")
  endif()
elseif(NOT TUNETRAIL_REAL_INPUTS MATCHES "^(ON|OFF|AUTO)$")
  message(FATAL_ERROR "TUNETRAIL_REAL_INPUTS is ON, OFF or AUTO, not '${TUNETRAIL_REAL_INPUTS}'")
endif()
message(STATUS "tunetrail: music folder scan and iPod import: ${TUNETRAIL_REAL_INPUTS_ENABLED}")
