# The Windows ZIP (cpack -G ZIP in the cross build folder, or cpack --preset windows): the two
# programs, a README for the sysop on Windows, and the manual pages as plain text.

install(TARGETS ordsetup ordupgrade RUNTIME DESTINATION .)

# The README with Windows line ends, as every text of the ZIP has them, and the project's
# version in its title.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/README-windows.txt)
file(READ ${PROJECT_SOURCE_DIR}/cmake/README-windows.txt ORD_README_TEXT)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/README.txt CONTENT "${ORD_README_TEXT}" @ONLY
     NEWLINE_STYLE DOS)
install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

# The manual pages rendered as UTF-8 text (they name £ and é), with Windows line ends so
# any editor shows them, and without the sections about Linux alone.
find_program(ORD_GROFF groff REQUIRED)
set(ORD_MAN_TEXTS)
set(ORD_MAN_FILTER ${PROJECT_SOURCE_DIR}/cmake/windows-manual.awk)
foreach(page ordsetup.1 ordupgrade.1 credit.cnf.5)
  set(text ${PROJECT_BINARY_DIR}/man/${page}.txt)
  add_custom_command(
    OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "awk -v version='${PROJECT_VERSION}' -f '${ORD_MAN_FILTER}' '${PROJECT_SOURCE_DIR}/man/${page}' | GROFF_NO_SGR=1 '${ORD_GROFF}' -man -Tutf8 -P-c -P-b -P-u | sed 's/$/\\r/' > '${text}'"
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} ${ORD_MAN_FILTER}
    COMMENT "Manual page ${page} as text"
    VERBATIM)
  list(APPEND ORD_MAN_TEXTS ${text})
  install(FILES ${text} DESTINATION manual)
endforeach()
add_custom_target(man_texts ALL DEPENDS ${ORD_MAN_TEXTS})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ordtools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_PACKAGE_FILE_NAME ordtools-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES TRUE)
include(CPack)
