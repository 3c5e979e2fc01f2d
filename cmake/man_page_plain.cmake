# Writes a plain man page (the sample generator's) from a program's usage text (page_text) and version line
# (page_version) into page_file: NAME section "page_name \- page_summary",
# then the usage text as written, in a no-fill block, so the page says exactly
# what --help says. With page_gzip set to a gzip program the page is
# compressed as Debian wants it (gzip -9n: no name, no time stamp) and
# page_file gains ".gz".
string(STRIP "${page_version}" page_version)
string(REPLACE "\\" "\\e" body "${page_text}")
# A line that starts with "." or "'" would be read as a request.
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" body "${body}")
string(TOUPPER "${page_name}" page_title)
file(WRITE "${page_file}"
".TH ${page_title} 1 \"\" \"${page_version}\" \"User Commands\"
.SH NAME
${page_name} \\- ${page_summary}
.SH DESCRIPTION
.nf
${body}.fi
")
include("${CMAKE_CURRENT_LIST_DIR}/man_page_gzip.cmake")
message(STATUS "Installing: ${page_file}")
