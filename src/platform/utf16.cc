/*
 * Converts between UTF-8 and UTF-16 one code point at a time. All decoding of UTF-8 goes through
 * one strict reader, which the length query calls directly and both UTF-16 conversions reach
 * through a shared loop that hands each unit to a callback. The callback stores the unit in a
 * growing string or a fixed buffer, and stops the loop by answering false. No state is kept
 * between calls.
 */
#include "platform/utf16.h"

#include <cstdint>

namespace vt::platform {

namespace {

constexpr char32_t kNoCodePoint = 0xFFFFFFFF;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Reads one code point (a lone surrogate included) at `at` and moves past it;
// kNoCodePoint when no valid sequence starts there.
char32_t NextCodePoint(std::string_view text, size_t& at) {
  // Needs `at` below text.size(); both callers check that first.
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;  // below this the form is overlong
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return kNoCodePoint;
  }
  if (text.size() - at < length) return kNoCodePoint;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!IsContinuation(byte)) return kNoCodePoint;
    value = (value << 6) | (byte & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, and F4 90 80 80 to 0x110000; both are refused here. `at`
  // has not moved yet, so a failed read leaves it at the lead byte.
  if (value < least || value > 0x10FFFF) return kNoCodePoint;
  at += length;
  return value;
}

void AppendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += char(value);
  } else if (value < 0x800) {
    out += char(0xC0 | (value >> 6));
    out += char(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += char(0xE0 | (value >> 12));
    out += char(0x80 | ((value >> 6) & 0x3F));
    out += char(0x80 | (value & 0x3F));
  } else {
    out += char(0xF0 | (value >> 18));
    out += char(0x80 | ((value >> 12) & 0x3F));
    out += char(0x80 | ((value >> 6) & 0x3F));
    out += char(0x80 | (value & 0x3F));
  }
}

// Calls put(unit) for each UTF-16 unit of `text`; false at the first byte
// that is not convertible or when put answers false.
template <typename Put>
bool EachUnit(std::string_view text, Put put) {
  size_t at = 0;
  while (at < text.size()) {
    const char32_t value = NextCodePoint(text, at);
    if (value == kNoCodePoint) return false;
    if (value >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200 give
      // DE00.
      if (!put(char16_t(0xD800 + ((value - 0x10000) >> 10)))) return false;
      if (!put(char16_t(0xDC00 + ((value - 0x10000) & 0x3FF)))) return false;
    } else if (!put(char16_t(value))) {
      return false;
    }
  }
  return true;
}

}  // namespace

size_t CodePointLength(std::string_view text, size_t at) {
  size_t next = at;
  return at < text.size() && NextCodePoint(text, next) != kNoCodePoint ? next - at : 0;
}

std::string Utf8FromUtf16(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t unit = wide[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, unit);  // a lone surrogate keeps its three-byte form
    }
  }
  return out;
}

bool Utf16FromUtf8(std::string_view text, std::u16string& wide) {
  wide.clear();
  // No sequence yields more units than it has bytes, so this is enough for the whole result.
  wide.reserve(text.size());
  if (EachUnit(text, [&wide](char16_t unit) {
        wide += unit;
        return true;
      })) {
    return true;
  }
  wide.clear();
  return false;
}

size_t Utf16FromUtf8(std::string_view text, char16_t* out, size_t capacity) {
  size_t n = 0;
  const bool ok = EachUnit(text, [&](char16_t unit) {
    if (n + 1 >= capacity) return false;  // room for the zero too
    out[n++] = unit;
    return true;
  });
  // Empty text never reaches the callback, so a zero capacity must be caught here, before the
  // terminating zero is written. On failure `out` may hold the first units without a zero.
  if (!ok || capacity == 0) return kNotConvertible;
  out[n] = 0;
  return n;
}

}  // namespace vt::platform
