# A manual page for every installed program, written as a manual
# (docs/man/PROGRAM.1.in: synopsis, options, environment, exit status,
# examples) rather than made from --help, which says less; the package's
# version and the installed guide's folder are filled in here. The test
# manual_pages checks that each page names every option its program's
# --help lists. The user guide (README.md and docs/) is installed beside the
# copyright and the changelog.
set(VISION_MAN_PROGRAMS zentrav-catalog zentrav-acquire zentrav-probe zentrav-module-sim zentrav-with-module)
# When the pages were last revised.
set(VISION_MAN_DATE "January 2027")
set(VISION_FULL_DOC_DIR ${CMAKE_INSTALL_PREFIX}/${VISION_DOC_DIR})

set(VISION_MAN_DIR ${PROJECT_BINARY_DIR}/man/man1)
set(VISION_MAN_FILES)
foreach(program ${VISION_MAN_PROGRAMS})
  set(page ${VISION_MAN_DIR}/${program}.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${program}.1.in ${page} @ONLY)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${VISION_GZIP} -9nkf ${page}
    DEPENDS ${page}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND VISION_MAN_FILES ${page}.gz)
endforeach()
add_custom_target(vision_man_pages ALL DEPENDS ${VISION_MAN_FILES})
install(FILES ${VISION_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VISION_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${VISION_DOC_DIR}/docs
        FILES_MATCHING PATTERN "*.md"
        PATTERN man EXCLUDE)
