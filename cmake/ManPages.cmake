# A manual page for every installed program, made at build time from the
# program's own --help by help2man, so that the page says what the program
# does. The version is the package's, given to help2man rather than read
# from the programs (the module and its launcher print none). A sanitized
# build is never packaged, and its programs would run under the sanitizer
# here: it makes none.
if(VISION_SANITIZE)
  return()
endif()
find_program(VISION_HELP2MAN help2man)
if(NOT VISION_HELP2MAN)
  message(FATAL_ERROR "help2man makes the manual pages: install the Debian package help2man")
endif()

set(VISION_MAN_PAGES
  "zentrav-catalog|list the devices, formats and properties of the Zentrav vision plug-in"
  "zentrav-acquire|acquire frames from a Zentrav vision module and write them as PNG files"
  "zentrav-probe|check a Zentrav vision module's streams before acquiring"
  "zentrav-module-sim|simulated Zentrav vision module, an RTSP server on a loopback address"
  "zentrav-with-module|run a command with the simulated Zentrav vision module serving")

set(VISION_MAN_DIR ${PROJECT_BINARY_DIR}/man/man1)
file(MAKE_DIRECTORY ${VISION_MAN_DIR})
set(VISION_MAN_FILES)
foreach(entry ${VISION_MAN_PAGES})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 program)
  list(GET parts 1 summary)
  set(page ${VISION_MAN_DIR}/${program}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${VISION_HELP2MAN} --no-info --no-discard-stderr --section=1 --version-string=${VISION_DRIVER_VERSION}
            --name=${summary} --output=${page} $<TARGET_FILE:${program}>
    COMMAND ${VISION_GZIP} -9nf ${page}
    DEPENDS ${program}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND VISION_MAN_FILES ${page}.gz)
endforeach()
add_custom_target(vision_man_pages ALL DEPENDS ${VISION_MAN_FILES})
install(FILES ${VISION_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
