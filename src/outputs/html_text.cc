/*
 * Escapes text for HTML by walking it one character at a time, with Utf8SequenceLength telling
 * whole sequences from stray bytes, and formats drawing numbers.
 */
#include "outputs/html_text.h"

#include <cstdio>

#include "runtime/json_writer.h"

namespace vt {

std::string Html(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '&') {
      out += "&amp;", ++i;
    } else if (c == '<') {
      out += "&lt;", ++i;
    } else if (c == '>') {
      out += "&gt;", ++i;
    } else if (c == '"') {
      out += "&quot;", ++i;
    } else if (c == '\n') {
      out += "&#10;", ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += "&#xFFFD;", ++i;
    } else if (c < 0x80) {
      out += char(c), ++i;
    } else if (const size_t n = Utf8SequenceLength(text, i); n > 0) {
      out.append(text.substr(i, n)), i += n;
    } else {
      // Byte 0xE9 outside a valid sequence is written with the digits E9: the high four bits pick
      // 'E', the low four '9'.
      out += "&#x";
      static const char hex[] = "0123456789ABCDEF";
      out += hex[c >> 4];
      out += hex[c & 15];
      out += ';';
      ++i;
    }
  }
  return out;
}

std::string Num(double value) {
  char buffer[32];
  // snprintf cuts the text after 31 characters, so a huge value loses digits rather than
  // overrunning the buffer.
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

}  // namespace vt
