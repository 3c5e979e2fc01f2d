# Writes the man page vantreck.1 from the program's --help text (page_text)
# and --version line (page_version) into page_file. The usage text is kept
# as written, in a no-fill block, so the page says exactly what --help says.
string(STRIP "${page_version}" page_version)
string(REPLACE "\\" "\\e" body "${page_text}")
# A line that starts with "." or "'" would be read as a request.
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" body "${body}")
file(WRITE "${page_file}"
".TH VANTRECK 1 \"\" \"${page_version}\" \"User Commands\"
.SH NAME
vantreck \\- audit a directory of BGL files
.SH DESCRIPTION
.nf
${body}.fi
")
message(STATUS "Installing: ${page_file}")
