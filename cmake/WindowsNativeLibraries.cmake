# Libraries of a build on Windows itself (MSVC or MSYS2): GStreamer through
# pkg-config, from the .pc files of the GStreamer development installer
# (PKG_CONFIG_PATH=%GSTREAMER_1_0_ROOT_MSVC_X86_64%\lib\pkgconfig), and the
# host library's import library from the host's installation.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0 glib-2.0
                  gobject-2.0)

set(VISION_IMAQMEX_LIBRARY "" CACHE FILEPATH "The host library's import library (imaqmex.lib)")
if(NOT EXISTS "${VISION_IMAQMEX_LIBRARY}")
  message(FATAL_ERROR "Set VISION_IMAQMEX_LIBRARY to the host's import library imaqmex.lib")
endif()
add_library(mwimaqmex UNKNOWN IMPORTED)
set_target_properties(mwimaqmex PROPERTIES IMPORTED_LOCATION "${VISION_IMAQMEX_LIBRARY}"
                                           INTERFACE_INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}/host")
