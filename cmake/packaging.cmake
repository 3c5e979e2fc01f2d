# Installation and packages. `cmake --install BUILD` installs vantreck, the
# sample generator vt_bglgen, their man pages (made at install time from the
# built programs' --help texts) and the documentation. `cpack` in a build
# directory makes the package of its system:
#   Linux:    vantreck_<version>_amd64.deb: both programs in /usr/bin, their
#             man pages, and README, the operator's manual (manual.md), the
#             report's schema, copyright and changelog in
#             /usr/share/doc/vantreck/; its dependencies come from
#             dpkg-shlibdeps. cpack needs `file` and dpkg-shlibdeps (dpkg-dev)
#             and refuses to make the package without them.
#   Windows:  vantreck-<version>-win64.zip, from the MinGW build: vantreck.exe,
#             vt_bglgen.exe, README.md, manual.md, report.schema.json, LICENSE
#             and vantreck.txt (the usage text). vantreck.txt is made by
#             running vantreck.exe, so it needs Wine.
include(GNUInstallDirs)
set(VANTRECK_PACKAGE_MAINTAINER "Vantreck maintainers <vantreck@example.org>" CACHE STRING
    "Maintainer named in the Debian package")

# The package version is the program's own (it is a valid Debian version).
file(STRINGS ${PROJECT_SOURCE_DIR}/src/record/run_record.h vt_version_line
     REGEX "kProgramVersion = \"")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" VT_PACKAGE_VERSION "${vt_version_line}")

if(WIN32)
  install(TARGETS vantreck vt_bglgen RUNTIME DESTINATION .)
  install(FILES README.md docs/manual.md docs/report.schema.json LICENSE DESTINATION .)
  # vantreck.txt, with Windows line ends: the version line, then the --help
  # text.
  install(CODE "
    set(run ${CMAKE_CROSSCOMPILING_EMULATOR} \"$<TARGET_FILE:vantreck>\")
    execute_process(COMMAND \${run} --version OUTPUT_VARIABLE version RESULT_VARIABLE r1)
    execute_process(COMMAND \${run} --help OUTPUT_VARIABLE usage RESULT_VARIABLE r2)
    if(NOT r1 EQUAL 0 OR NOT r2 EQUAL 0 OR usage STREQUAL \"\")
      message(FATAL_ERROR \"vantreck.exe could not be run to write vantreck.txt (\${run})\")
    endif()
    string(REPLACE \"\\r\\n\" \"\\n\" text \"\${version}\\n\${usage}\")
    string(REPLACE \"\\n\" \"\\r\\n\" text \"\${text}\")
    set(usage_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/vantreck.txt\")
    file(WRITE \"\${usage_file}\" \"\${text}\")
    message(STATUS \"Installing: \${usage_file}\")
  ")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vantreck-${VT_PACKAGE_VERSION}-win64)
else()
  install(TARGETS vantreck vt_bglgen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Debian wants the licence as doc/copyright, and a changelog.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
                 ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
  find_program(VT_GZIP gzip)
  if(VT_GZIP)
    execute_process(COMMAND ${VT_GZIP} -9nc ${CMAKE_BINARY_DIR}/packaging/changelog
                    OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  install(FILES README.md docs/manual.md docs/report.schema.json DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The man pages, made from each program's --help text, gzipped where gzip
  # is there: vantreck's with its sections (OPTIONS, EXIT STATUS, ...), the
  # sample generator's as its usage text.
  install(CODE "
    set(program \"$<TARGET_FILE:vantreck>\")
    set(page_gzip \"${VT_GZIP}\")
    set(page_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/vantreck.1\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/man_page.cmake\")
  ")
  install(CODE "
    execute_process(COMMAND \"$<TARGET_FILE:vt_bglgen>\" --help OUTPUT_VARIABLE page_text)
    execute_process(COMMAND \"$<TARGET_FILE:vantreck>\" --version OUTPUT_VARIABLE page_version)
    set(page_name vt_bglgen)
    set(page_summary \"write sample directories of BGL files\")
    set(page_gzip \"${VT_GZIP}\")
    set(page_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/vt_bglgen.1\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/man_page_plain.cmake\")
  ")

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # cpack refuses to make the package without the tools its Depends come from.
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_tools.cmake)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

set(CPACK_PACKAGE_NAME vantreck)
set(CPACK_PACKAGE_VERSION ${VT_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${VANTRECK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audit directories of BGL time-slice files")
set(CPACK_PACKAGE_DESCRIPTION
"Vantreck checks each BGL file's SOB header and end marker against its name,
shows each file's time span, reports gaps in each chain of files, marks files
that a later file covers, merges old files per day into new BGL files, and
deletes old files or moves them into month folders. Findings go to the
console and to a run log; the exit code tells a scheduled job what happened.
.
The package also holds vt_bglgen, which writes sample directories of BGL
files with chosen defects.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX packages)
include(CPack)
