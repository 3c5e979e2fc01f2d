# Writes the man page vantreck.1 into page_file from the usage text (--help)
# and the version line (--version) of the program at `program`, so the page
# says what --help says. Run at install, or by hand:
#
#   cmake -Dprogram=build/vantreck -Dpage_file=vantreck.1 -P cmake/man_page.cmake
#
# (cmake/man_page_plain.cmake makes the simpler page of the sample generator.)
#
# The usage text's layout becomes the page's: its first line the SYNOPSIS,
# the text up to the first heading the DESCRIPTION, each heading ("Switches:",
# "Exit codes:", ...) a section; in a section a line indented by two spaces
# is an item ("  -A    text"), a line indented further goes on with the
# item's text, and a line at the margin is a paragraph. man fills the text to
# the reader's width.
execute_process(COMMAND "${program}" --help OUTPUT_VARIABLE page_text RESULT_VARIABLE help_rc)
execute_process(COMMAND "${program}" --version OUTPUT_VARIABLE page_version
                RESULT_VARIABLE version_rc)
if(NOT help_rc EQUAL 0 OR NOT version_rc EQUAL 0)
  message(FATAL_ERROR "man page: ${program} --help / --version failed (${help_rc}, ${version_rc})")
endif()
string(STRIP "${page_version}" page_version)

# One line of text in roff: a backslash is \e; every "-" is \-, a minus sign,
# so that a switch copied from the page is still typed with "-" (a hyphen or
# a dash in its place is no switch); a line that would start with "." or "'"
# is not read as a request.
function(roff_text out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(section_Switches "OPTIONS")
set(section_Exit_codes "EXIT STATUS")
set(section_Files "FILES")
set(section_Environment "ENVIRONMENT")
set(section_Examples "EXAMPLES")
set(section_See_also "SEE ALSO")

# The text as a list of lines: the characters a CMake list treats specially
# are held in placeholders meanwhile.
string(REPLACE ";" "@semicolon@" lines "${page_text}")
string(REPLACE "[" "@open@" lines "${lines}")
string(REPLACE "]" "@close@" lines "${lines}")
string(REGEX REPLACE "\n$" "" lines "${lines}")
string(REPLACE "\n" ";" lines "${lines}")

# No hyphenation: a switch broken at the end of a line could not be copied.
set(page ".TH VANTRECK 1 \"\" \"${page_version}\" \"User Commands\"
.nh
.ad l
.SH NAME
vantreck \\- audit a directory of BGL files
")
set(section_start TRUE)  # nothing written in the section yet
set(after_item FALSE)
set(after_blank FALSE)
foreach(line IN LISTS lines)
  string(REPLACE "@semicolon@" ";" line "${line}")
  string(REPLACE "@open@" "[" line "${line}")
  string(REPLACE "@close@" "]" line "${line}")
  set(heading "none")
  if(line MATCHES "^([A-Za-z ]+):$")
    string(REPLACE " " "_" heading "${CMAKE_MATCH_1}")
  endif()
  if(line MATCHES "^Usage: vantreck (.*)$")
    roff_text(arguments "${CMAKE_MATCH_1}")
    string(APPEND page ".SH SYNOPSIS\n.B vantreck\n${arguments}\n.SH DESCRIPTION\n")
    set(section_start TRUE)
  elseif(DEFINED section_${heading})
    string(APPEND page ".SH ${section_${heading}}\n")
    set(section_start TRUE)
    set(after_item FALSE)
    set(after_blank FALSE)
  elseif(line STREQUAL "")
    set(after_blank TRUE)
  elseif(line MATCHES "^  [^ ]")
    string(STRIP "${line}" item)
    set(description "")
    if(item MATCHES "^([^ ]+( [^ ]+)*)  +(.*)$")
      set(item "${CMAKE_MATCH_1}")
      set(description "${CMAKE_MATCH_3}")
    endif()
    roff_text(item "${item}")
    string(APPEND page ".TP\n\\fB${item}\\fR\n")
    if(NOT description STREQUAL "")
      roff_text(description "${description}")
      string(APPEND page "${description}\n")
    endif()
    set(section_start FALSE)
    set(after_item TRUE)
    set(after_blank FALSE)
  elseif(line MATCHES "^   ")
    string(STRIP "${line}" text)
    roff_text(text "${text}")
    string(APPEND page "${text}\n")
  else()
    if((after_blank OR after_item) AND NOT section_start)
      string(APPEND page ".PP\n")
    endif()
    roff_text(text "${line}")
    string(APPEND page "${text}\n")
    set(section_start FALSE)
    set(after_item FALSE)
    set(after_blank FALSE)
  endif()
endforeach()

file(WRITE "${page_file}" "${page}")
include("${CMAKE_CURRENT_LIST_DIR}/man_page_gzip.cmake")
message(STATUS "Installing: ${page_file}")
