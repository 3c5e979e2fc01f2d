# Checks that cpack refuses to make the Debian package when `file` or
# dpkg-shlibdeps cannot be found (cmake/package_tools.cmake), naming what to
# install, and that it does not refuse when both are there. Run as:
#   cmake -DBUILD=<build dir> -DCPACK=<cpack> -DSCRATCH=<empty dir> -P this file
# A machine without the tools is played by a PATH that holds only stand-ins
# for the tools of each case, with CMake's system paths switched off for the
# lookups of the package run.
foreach(var BUILD CPACK SCRATCH)
  if(NOT ${var})
    message(FATAL_ERROR "${var} must be given")
  endif()
endforeach()
set(refusal "The Debian package needs")
set(failures "")
# Each case: the tools on PATH, then what the refusal must name ("-": none).
foreach(case IN ITEMS "none|file (package file) and dpkg-shlibdeps (package dpkg-dev)"
                      "file|dpkg-shlibdeps (package dpkg-dev)"
                      "dpkg-shlibdeps|file (package file)"
                      "file,dpkg-shlibdeps|-")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 tools)
  list(GET case 1 named)
  set(bin "${SCRATCH}/${tools}/bin")
  file(REMOVE_RECURSE "${SCRATCH}/${tools}")
  file(MAKE_DIRECTORY "${bin}")
  string(REPLACE "," ";" tools_list "${tools}")
  foreach(tool IN LISTS tools_list)
    if(NOT tool STREQUAL "none")
      file(WRITE "${bin}/${tool}" "#!/bin/sh\nexit 0\n")
      file(CHMOD "${bin}/${tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    endif()
  endforeach()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PATH=${bin}"
            ${CPACK} -G DEB --config "${BUILD}/CPackConfig.cmake" -B "${SCRATCH}/${tools}/out"
            -D CMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
    WORKING_DIRECTORY "${SCRATCH}/${tools}"  # where a package would go, not the build's
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  file(GLOB_RECURSE made "${SCRATCH}/${tools}/*.deb")
  if(named STREQUAL "-")
    if(output MATCHES "${refusal}")
      list(APPEND failures "with ${tools} on PATH cpack refused: ${output}")
    endif()
  else()
    if(result EQUAL 0 OR made)
      list(APPEND failures "with ${tools} on PATH cpack made a package (${result}, ${made})")
    endif()
    string(FIND "${output}" "${refusal} ${named}," at)
    if(at LESS 0)
      list(APPEND failures "with ${tools} on PATH cpack did not refuse naming ${named}: ${output}")
    endif()
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n  " failures)
  message(FATAL_ERROR "package tools check failed:\n  ${failures}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "package tools check: cpack refuses without file or dpkg-shlibdeps")
