// HTML text for the pages the program writes (the timeline page, the history
// page): escaping and the number form of their drawings.
#pragma once

#include <string>
#include <string_view>

namespace vt {

// Text for HTML, in element content and in quoted attributes alike: markup
// characters as entities; a line break as a character reference (a line
// break in a tooltip); other control bytes as U+FFFD; bytes outside valid
// UTF-8 as the Latin-1 character of the byte.
std::string Html(std::string_view text);

// A drawing coordinate with one decimal ("12.5").
std::string Num(double value);

}  // namespace vt
