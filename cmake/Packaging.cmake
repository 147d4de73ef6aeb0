# A Debian package of what `cmake --install` installs: the plug-in, the
# tools with the stand-in host library they need, and the simulated module.
#   cpack -G DEB        (in the build folder)
# The package carries the driver's version as the host shows it.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/VisionConstants.h VISION_DRIVER_VERSION_LINE
     REGEX "DRIVER_VERSION = \"[^\"]+\"")
if(NOT VISION_DRIVER_VERSION_LINE MATCHES "DRIVER_VERSION = \"([^\"]+)\"")
  message(FATAL_ERROR "no DRIVER_VERSION in src/VisionConstants.h to version the package with")
endif()
set(VISION_DRIVER_VERSION ${CMAKE_MATCH_1})

set(CPACK_PACKAGE_NAME zentrav-vision)
set(CPACK_PACKAGE_VENDOR Zentrav)
set(CPACK_PACKAGE_CONTACT "Zentrav vision team <vision@zentrav.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zentrav vision module adaptor for the image-acquisition host")
set(CPACK_PACKAGE_VERSION ${VISION_DRIVER_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_PACKAGE_DESCRIPTION
    "A plug-in that acquires the colour (H.264, 1920 x 1080) and depth (16-bit,
480 x 270) streams of a Zentrav vision module over RTSP; zentrav-catalog and
zentrav-acquire, which drive it through a stand-in host; and
zentrav-module-sim, a simulated module for trying it out on a loopback address.")
# Libraries from what the binaries link; the GStreamer elements the pipelines
# are made of come as plugins, which no binary links; libcap2-bin has the
# setcap that the postinst runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly, gstreamer1.0-libav, libcap2-bin")

set(VISION_MODULE_SIM_INSTALLED ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zentrav-module-sim)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/postinst.in ${PROJECT_BINARY_DIR}/debian/postinst @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/postinst)
# Maintainer scripts executable, other control files read-only, as policy asks.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
