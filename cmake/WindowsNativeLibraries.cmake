# Libraries of a build on Windows itself (MSVC): GStreamer and GLib through
# pkg-config, from the .pc files of GStreamer's MSVC development package,
# and the host library's import library imaqmex.lib from the host's
# installation.
#
# VISION_GSTREAMER_ROOT (default: the variable GSTREAMER_1_0_ROOT_MSVC_X86_64
# that GStreamer's installer sets) is the package's folder; its
# lib/pkgconfig is searched before PKG_CONFIG_PATH, and its bin for a
# pkg-config program (PKG_CONFIG_EXECUTABLE overrides it).
set(VISION_GSTREAMER_ROOT "$ENV{GSTREAMER_1_0_ROOT_MSVC_X86_64}"
    CACHE PATH "GStreamer's MSVC x86_64 installation (runtime and development)")
if(VISION_GSTREAMER_ROOT)
  file(TO_CMAKE_PATH "${VISION_GSTREAMER_ROOT}" gstreamer_root)
  string(REGEX REPLACE "/+$" "" gstreamer_root "${gstreamer_root}")
  if(NOT EXISTS "${gstreamer_root}/lib/pkgconfig/gstreamer-1.0.pc")
    message(FATAL_ERROR "${gstreamer_root} has no lib/pkgconfig/gstreamer-1.0.pc: install GStreamer's MSVC "
                        "development package there, or set VISION_GSTREAMER_ROOT to where it is")
  endif()
  if(DEFINED ENV{PKG_CONFIG_PATH} AND NOT "$ENV{PKG_CONFIG_PATH}" STREQUAL "")
    set(ENV{PKG_CONFIG_PATH} "${gstreamer_root}/lib/pkgconfig;$ENV{PKG_CONFIG_PATH}")
  else()
    set(ENV{PKG_CONFIG_PATH} "${gstreamer_root}/lib/pkgconfig")
  endif()
  find_program(PKG_CONFIG_EXECUTABLE NAMES pkg-config pkgconf HINTS "${gstreamer_root}/bin")
  message(STATUS "GStreamer from ${gstreamer_root}")
endif()

find_package(PkgConfig)
if(NOT PKG_CONFIG_FOUND)
  message(FATAL_ERROR "No pkg-config program found: recent GStreamer MSVC packages have one in their bin folder; "
                      "otherwise install one (pkgconf, pkg-config-lite) and set PKG_CONFIG_EXECUTABLE")
endif()
pkg_check_modules(GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-sdp-1.0
                  gstreamer-rtsp-1.0 gstreamer-rtp-1.0 glib-2.0 gobject-2.0)

set(VISION_IMAQMEX_LIBRARY "" CACHE FILEPATH "The host library's import library (imaqmex.lib)")
if(NOT EXISTS "${VISION_IMAQMEX_LIBRARY}")
  message(FATAL_ERROR "Set VISION_IMAQMEX_LIBRARY to the host's import library imaqmex.lib")
endif()
add_library(mwimaqmex UNKNOWN IMPORTED)
set_target_properties(mwimaqmex PROPERTIES IMPORTED_LOCATION "${VISION_IMAQMEX_LIBRARY}"
                                           INTERFACE_INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}/host")
