// Text and number formatting: fixed-width numbers for names, report lines and
// log stamps, and the number parsers. Pure functions; texts are byte strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt {

// Decimal, "-" for negatives, no fill ("0" for zero).
std::string IntText(int64_t value);
// Accepts [spaces][+|-]digits (32-bit signed range) or [spaces]($|x|X|0x|0X)
// and up to eight significant hex digits (two's complement). On rejection
// `value` is 0 and the answer false.
bool TextToInt(std::string_view text, int32_t& value);
// IntText with "0" put in front until `width` is reached (in front of a minus
// sign too: -5 to width 3 is "0-5"). Never cuts.
std::string ZeroPadded(int64_t value, int width);
// ZeroPadded(value, width) appended to `out`, without a text of its own.
void AppendZeroPadded(std::string& out, int64_t value, int width);
// The same with spaces: right-aligned.
std::string SpacePadded(int64_t value, int width);
// Two characters '0'+value/10 and '0'+value%10; callers pass 0..99.
std::string TwoDigits(uint16_t value);
// Base-36 digits (0-9, A-Z, either case). `ok` is false at the first bad digit
// or on overflow; the value of the digits before it is answered.
int32_t Base36ToInt(std::string_view text, bool& ok);
// Base-36 text of at least `width` digits, "-" in front of negatives.
std::string IntToBase36(int32_t value, int width);
// Upper-case hexadecimal, zero-filled to at least `width` digits.
std::string HexText(uint64_t value, int width);
// The first `width` characters, or the text padded with spaces to `width`.
std::string PadOrCut(std::string_view text, int width);
// PadOrCut(text, width) appended to `out`.
void AppendPadOrCut(std::string& out, std::string_view text, int width);
inline std::string IifText(bool condition, std::string_view a, std::string_view b) {
  return std::string(condition ? a : b);
}
inline int32_t IifInt(bool condition, int32_t a, int32_t b) { return condition ? a : b; }
// ASCII a-z to A-Z; other bytes unchanged.
void UpperCaseInPlace(std::string& text);
std::string UpperCase(std::string_view text);
// Removes spaces (code 32 only) at both ends.
void TrimSpaces(std::string& text);
bool SameBytes(const void* a, const void* b, int64_t length);
// -1, 0 or 1 at the first differing byte, compared as unsigned.
int8_t CompareBytes(const void* a, const void* b, int64_t length);
void SwapBlocks(void* a, void* b, uint16_t length);
inline int32_t MaxOf(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t MinOf(int32_t a, int32_t b) { return a < b ? a : b; }
inline long double MinOfReal(long double a, long double b) { return a < b ? a : b; }
// Cuts a text to the 255 characters that records hold.
std::string Cut255(std::string_view text);
// The text with control bytes (below 32, and 127) written as \xNN: a run-log
// line stays one line whatever a file name holds.
std::string LogSafe(std::string_view text);
// LogSafe, and also every byte that is not part of valid UTF-8 and the C1
// control points U+0080..U+009F (a terminal may act on 0x9B as CSI) written
// as \xNN, byte by byte. Valid UTF-8 text stays as it is. Applying it twice
// changes nothing more.
std::string ConsoleSafe(std::string_view text);

}  // namespace vt
