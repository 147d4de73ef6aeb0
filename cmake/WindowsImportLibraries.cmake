# Libraries of the mingw-w64 cross build. No Windows GStreamer is installed
# here, so the build makes import libraries that let the link check every
# call the plug-in makes:
# - GStreamer and GLib: from the export lists of the installed Linux
#   libraries (the same API as on Windows), under the DLL names that
#   GStreamer's Windows builds use;
# - the host library imaqmex.dll: from the IMAQKIT_API declarations in host/.
# The headers are the installed ones, but for GLib's configuration header,
# which describes the build machine; cmake/windows/glibconfig.h describes
# Windows x64 instead.

find_program(VISION_BUILD_PKG_CONFIG NAMES pkg-config REQUIRED)
find_program(VISION_BUILD_NM NAMES nm REQUIRED)
find_program(VISION_MINGW_NM NAMES ${MINGW_TRIPLET}-nm x86_64-w64-mingw32-nm REQUIRED)
find_program(VISION_MINGW_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)

# Asks the build machine's pkg-config for a variable of a module.
function(vision_build_pkg_config out module)
  execute_process(COMMAND ${VISION_BUILD_PKG_CONFIG} ${ARGN} ${module} OUTPUT_VARIABLE value
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "pkg-config knows no ${module}: install its development package")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

set(VISION_IMPORT_DIR ${CMAKE_BINARY_DIR}/import-libraries)
file(MAKE_DIRECTORY ${VISION_IMPORT_DIR})
set(VISION_IMPORT_LIBRARIES)

# Makes lib<stem>.dll.a for <stem>-0.dll from lib<stem>.so.0 of the
# pkg-config module, e.g. gstapp-1.0-0.dll from libgstapp-1.0.so.0.
function(vision_import_library_from_elf module stem)
  vision_build_pkg_config(libdir ${module} --variable=libdir)
  set(elf ${libdir}/lib${stem}.so.0)
  set(dll ${stem}-0.dll)
  set(def ${VISION_IMPORT_DIR}/${stem}.def)
  set(implib ${VISION_IMPORT_DIR}/lib${stem}.dll.a)
  add_custom_command(
    OUTPUT ${implib}
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/elf-exports-to-def.sh ${VISION_BUILD_NM} ${elf} ${dll} ${def}
    COMMAND ${VISION_MINGW_DLLTOOL} --input-def ${def} --dllname ${dll} --output-lib ${implib}
    DEPENDS ${elf} ${PROJECT_SOURCE_DIR}/cmake/elf-exports-to-def.sh
    COMMENT "Import library for ${dll} from the exports of ${elf}"
    VERBATIM)
  set(VISION_IMPORT_LIBRARIES ${VISION_IMPORT_LIBRARIES} ${implib} PARENT_SCOPE)
endfunction()

vision_import_library_from_elf(gstreamer-1.0 gstreamer-1.0)
vision_import_library_from_elf(gstreamer-app-1.0 gstapp-1.0)
vision_import_library_from_elf(gstreamer-video-1.0 gstvideo-1.0)
vision_import_library_from_elf(gstreamer-sdp-1.0 gstsdp-1.0)
vision_import_library_from_elf(gstreamer-rtsp-1.0 gstrtsp-1.0)
vision_import_library_from_elf(gstreamer-rtp-1.0 gstrtp-1.0)
vision_import_library_from_elf(gobject-2.0 gobject-2.0)
vision_import_library_from_elf(glib-2.0 glib-2.0)
set(VISION_GSTREAMER_IMPORT_LIBRARIES ${VISION_IMPORT_LIBRARIES})

file(GLOB VISION_KIT_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/*.h ${PROJECT_SOURCE_DIR}/host/imaqkit/*.h)
set(VISION_IMAQMEX_DEF ${VISION_IMPORT_DIR}/imaqmex.def)
set(VISION_IMAQMEX_IMPORT_LIBRARY ${VISION_IMPORT_DIR}/libimaqmex.dll.a)
add_custom_command(
  OUTPUT ${VISION_IMAQMEX_IMPORT_LIBRARY}
  COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/kit-exports-to-def.sh ${CMAKE_CXX_COMPILER} ${VISION_MINGW_NM}
          ${PROJECT_SOURCE_DIR}/host imaqmex.dll ${VISION_IMAQMEX_DEF}
  COMMAND ${VISION_MINGW_DLLTOOL} --input-def ${VISION_IMAQMEX_DEF} --dllname imaqmex.dll --output-lib
          ${VISION_IMAQMEX_IMPORT_LIBRARY}
  DEPENDS ${VISION_KIT_HEADERS} ${PROJECT_SOURCE_DIR}/cmake/kit-exports-to-def.sh
  COMMENT "Import library for imaqmex.dll from the kit's declarations in host/"
  VERBATIM)

add_custom_target(vision_import_libraries DEPENDS ${VISION_GSTREAMER_IMPORT_LIBRARIES}
                                                  ${VISION_IMAQMEX_IMPORT_LIBRARY})

vision_build_pkg_config(glib_version glib-2.0 --modversion)
string(REPLACE "." ";" glib_version_parts "${glib_version}")
list(GET glib_version_parts 0 glib_major)
list(GET glib_version_parts 1 glib_minor)
list(GET glib_version_parts 2 glib_micro)
vision_build_pkg_config(gst_includedir gstreamer-1.0 --variable=includedir)
vision_build_pkg_config(glib_includedir glib-2.0 --variable=includedir)

# Interface libraries: their dependency on the generated import libraries
# carries over to whatever links them. The aliases bear the names src/ links.
add_library(vision_windows_gstreamer INTERFACE)
add_dependencies(vision_windows_gstreamer vision_import_libraries)
target_include_directories(
  vision_windows_gstreamer SYSTEM INTERFACE ${PROJECT_SOURCE_DIR}/cmake/windows ${gst_includedir}/gstreamer-1.0
                                            ${glib_includedir}/glib-2.0)
target_compile_definitions(vision_windows_gstreamer INTERFACE GLIB_MAJOR_VERSION=${glib_major}
                                                              GLIB_MINOR_VERSION=${glib_minor} GLIB_MICRO_VERSION=${glib_micro})
target_link_libraries(vision_windows_gstreamer INTERFACE ${VISION_GSTREAMER_IMPORT_LIBRARIES})
add_library(PkgConfig::GST ALIAS vision_windows_gstreamer)

add_library(vision_windows_imaqmex INTERFACE)
add_dependencies(vision_windows_imaqmex vision_import_libraries)
target_include_directories(vision_windows_imaqmex INTERFACE ${PROJECT_SOURCE_DIR}/host)
target_link_libraries(vision_windows_imaqmex INTERFACE ${VISION_IMAQMEX_IMPORT_LIBRARY})
add_library(mwimaqmex ALIAS vision_windows_imaqmex)

# Fails the build when GLib's configuration header or the Windows headers
# do not describe a Windows x64 target; compiled, never linked.
add_library(vision_windows_target_probe OBJECT ${PROJECT_SOURCE_DIR}/cmake/windows/target-probe.cpp)
target_link_libraries(vision_windows_target_probe PRIVATE vision_windows_gstreamer)
