# A Debian package of what `cmake --install` installs: the plug-in, the
# tools with the stand-in host library they need, the simulated module, a
# manual page per program, the user guide, and the copyright and changelog
# Debian asks for.
#   cpack -G DEB        (in the build folder)
#   bash scripts/package-lint.sh   (the package as lintian sees it)
# The package carries the driver's version as the host shows it.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/VisionConstants.h VISION_DRIVER_VERSION_LINE
     REGEX "DRIVER_VERSION = \"[^\"]+\"")
if(NOT VISION_DRIVER_VERSION_LINE MATCHES "DRIVER_VERSION = \"([^\"]+)\"")
  message(FATAL_ERROR "no DRIVER_VERSION in src/VisionConstants.h to version the package with")
endif()
set(VISION_DRIVER_VERSION ${CMAKE_MATCH_1})

# Manual pages and the changelog are compressed as Debian has them.
find_program(VISION_GZIP gzip)
if(NOT VISION_GZIP)
  message(FATAL_ERROR "gzip compresses the manual pages and the changelog: install the Debian package gzip")
endif()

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
480 x 270) streams of a Zentrav vision module over RTSP; zentrav-catalog,
zentrav-acquire and zentrav-probe, which list the plug-in, acquire through it
and check a module; and zentrav-module-sim with zentrav-with-module, a
simulated module for trying it out on a loopback address.")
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
# The documents Debian asks every package for: the copyright, and the
# package's changelog, compressed as policy has it.
set(VISION_DEBIAN_VERSION ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(VISION_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.Debian.in ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND ${VISION_GZIP} -9nkf ${PROJECT_BINARY_DIR}/debian/changelog.Debian
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian
  VERBATIM)
add_custom_target(vision_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
        DESTINATION ${VISION_DOC_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)

include(CPack)
