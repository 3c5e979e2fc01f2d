# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE).
# CPack's Debian generator needs `file` to find the programs to scan and
# dpkg-shlibdeps (package dpkg-dev) to derive the package's Depends; without
# `file` it fails late, and without dpkg-shlibdeps it writes a package that
# declares no dependency at all, with a warning only. Both are looked up the
# way that generator looks them up, and a package is refused before anything
# is made when one is missing.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(vt_missing "")
  foreach(vt_tool_package IN ITEMS "file=file" "dpkg-shlibdeps=dpkg-dev")
    string(REPLACE "=" ";" vt_tool_package "${vt_tool_package}")
    list(GET vt_tool_package 0 vt_tool)
    list(GET vt_tool_package 1 vt_package)
    find_program(vt_found_${vt_tool} ${vt_tool})
    if(NOT vt_found_${vt_tool})
      list(APPEND vt_missing "${vt_tool} (package ${vt_package})")
    endif()
  endforeach()
  if(vt_missing)
    list(JOIN vt_missing " and " vt_missing)
    message(FATAL_ERROR "The Debian package needs ${vt_missing}, to be found on PATH: without "
                        "them it would be made without its dependencies. Install them "
                        "(apt-get install file dpkg-dev) and run cpack again.")
  endif()
endif()
