# Where an installation puts things. The plug-in gets a folder of its own,
# the one a user registers with the host; the stand-in host library, which
# only the tools use, lives in a folder below it so that nothing else links
# it by chance. Installed programs find both relative to themselves, so a
# package or a staged copy works under any prefix.
set(VISION_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/zentrav-vision)
set(VISION_STANDIN_INSTALL_DIR ${VISION_PLUGIN_INSTALL_DIR}/standin-host)

file(RELATIVE_PATH VISION_BIN_TO_PLUGIN_DIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${VISION_PLUGIN_INSTALL_DIR})
file(RELATIVE_PATH VISION_BIN_TO_STANDIN_DIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${VISION_STANDIN_INSTALL_DIR})
