# Installation of both programs with their manual pages, and the Debian package made from
# that installation by CPack (cpack -G DEB in the build folder).

include(GNUInstallDirs)

# Directories made by the installation get 0755 whatever the umask of the person packaging.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS ordsetup ordupgrade RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages carry the version in their footer. The copy in the build folder gets the
# project's version, so that a version raised in the top-level CMakeLists.txt reaches the
# pages without editing them; a changed page makes CMake run again.
set(ORD_MAN_PAGES ordsetup.1 ordupgrade.1 credit.cnf.5)
find_program(ORD_GZIP gzip)
set(ORD_MAN_OUTPUTS)
foreach(page IN LISTS ORD_MAN_PAGES)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set(built ${PROJECT_BINARY_DIR}/man/${page})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "(\\.TH [^\n]*)\"ordtools [^\"]*\"" "\\1\"ordtools ${PROJECT_VERSION}\""
         text "${text}")
  file(CONFIGURE OUTPUT ${built} CONTENT "${text}" @ONLY)

  string(REGEX MATCH "[1-9]$" section ${page})
  if(ORD_GZIP)
    # Debian ships manual pages compressed; -n keeps the name and the time out of the
    # header, so the same page always gives the same bytes.
    add_custom_command(
      OUTPUT ${built}.gz
      COMMAND ${ORD_GZIP} -9n -c ${built} > ${built}.gz
      DEPENDS ${built}
      COMMENT "Compressing manual page ${page}"
      VERBATIM)
    list(APPEND ORD_MAN_OUTPUTS ${built}.gz)
    install(FILES ${built}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  else()
    install(FILES ${built} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endforeach()
if(ORD_MAN_OUTPUTS)
  add_custom_target(man_pages ALL DEPENDS ${ORD_MAN_OUTPUTS})
endif()

# The Debian package.
set(ORD_PACKAGE_CONTACT "ordtools maintainers <maintainers@users.noreply.c-seed-fc3249b2.example>"
    CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")

# Its documentation folder holds what Debian asks of every package: the copyright file in
# the machine-readable format, and for a package of its own making (no Debian revision) the
# changelog as changelog.gz, made from CHANGELOG.md.
include(${CMAKE_CURRENT_LIST_DIR}/DebianChangelog.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
ordtools_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/doc/changelog
                          "${ORD_PACKAGE_CONTACT}")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(ORD_GZIP)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
    COMMAND ${ORD_GZIP} -9n -c ${PROJECT_BINARY_DIR}/doc/changelog > ${PROJECT_BINARY_DIR}/doc/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${PROJECT_BINARY_DIR}/doc/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ordtools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ORD_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration editor and upgrader for a BBS order door")
set(CPACK_PACKAGE_DESCRIPTION
    "Two console tools for the sysop of a bulletin-board system that runs the
credit-card order door program, which reads its settings from credit.cnf.
ordsetup is a full-screen menu editor that writes a brand-new credit.cnf:
names, display screens, invoice directories, fee and sales tax, policies,
money symbol and up to ten purchasable menu options. ordupgrade converts a
credit.cnf of the old layout by inserting the money symbol line, and can be
run from a script. Both need an 80x24 terminal or larger.")
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A native build leaves the architecture to CPack, which asks dpkg --print-architecture; a
# cross build's toolchain names Debian's architecture of its target.
if(ORD_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ORD_ARCHITECTURE})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

include(CPack)
