#include "runtime/format.h"

#include <cstring>
#include <memory>

namespace vt {

namespace {

constexpr char kDigits36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Longest text Base36ToInt converts; longer texts are refused, not cut.
constexpr size_t kMaxBase36Length = 40;
// Up to this many bytes SwapBlocks swaps through a stack buffer.
constexpr size_t kSwapStackBytes = 100;

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Value of a hexadecimal digit, or -1.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Value of a base-36 digit in either case, or -1.
int Base36DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

// Only ever lengthens: text already at or over the width, or a zero or negative width, comes back
// unchanged. The sign test must precede the cast, since a negative width would become a huge
// size_t.
std::string PadFront(std::string text, int width, char fill) {
  if (width > 0 && text.size() < size_t(width)) text.insert(0, size_t(width) - text.size(), fill);
  return text;
}

// [+|-]digits, nothing else; the value must fit 32-bit signed.
bool ParseDecimal(std::string_view text, int32_t& value) {
  bool negative = false;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Refuses empty text and a lone sign.
  if (i == text.size()) return false;
  // Accumulated as a magnitude; the limit admits -2147483648 but not +2147483648.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!IsDecimalDigit(text[i])) return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    // Checked after every digit, so the 64-bit magnitude stays far from overflow however long the
    // text is.
    if (magnitude > limit) return false;
  }
  value = int32_t(negative ? -magnitude : magnitude);
  return true;
}

// Hexadecimal digits after the prefix: at most eight after leading zeros,
// taken as a 32-bit two's complement value.
bool ParseHexDigits(std::string_view digits, int32_t& value) {
  if (digits.empty()) return false;
  uint32_t result = 0;
  int significant = 0;
  for (char c : digits) {
    const int d = HexDigitValue(c);
    if (d < 0) return false;
    // The result stays 0 until the first nonzero digit, so this skips leading zeros only:
    // "00000000FF" has two significant digits and gives 255, while the zeros in "100" count.
    if (result == 0 && d == 0) continue;  // leading zero
    if (++significant > 8) return false;
    result = (result << 4) | uint32_t(d);
  }
  // Eight digits can set the sign bit: "FFFFFFFF" gives -1.
  value = int32_t(result);
  return true;
}

}  // namespace

std::string IntText(int64_t value) { return std::to_string(value); }

// Skips leading spaces, then picks the base by prefix: "$1F", "x1F" and "0x1F" all give 31.
// Trailing spaces are refused, and so is a sign before a hexadecimal prefix, because "-$1F" goes
// to ParseDecimal, which stops at the '$'. On failure the value is 0.
bool TextToInt(std::string_view text, int32_t& value) {
  value = 0;
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  std::string_view rest = text.substr(start);
  if (rest.empty()) return false;

  int32_t parsed = 0;
  bool ok;
  if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
    ok = ParseHexDigits(rest.substr(1), parsed);
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    ok = ParseHexDigits(rest.substr(2), parsed);
  } else {
    ok = ParseDecimal(rest, parsed);
  }
  if (ok) value = parsed;
  return ok;
}

std::string ZeroPadded(int64_t value, int width) { return PadFront(IntText(value), width, '0'); }

void AppendZeroPadded(std::string& out, int64_t value, int width) {
  if (value < 0) {
    out += ZeroPadded(value, width);
    return;
  }
  char digits[20];
  int count = 0;
  do {
    digits[count++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (width > count) out.append(size_t(width - count), '0');
  while (count > 0) out += digits[--count];
}

std::string SpacePadded(int64_t value, int width) { return PadFront(IntText(value), width, ' '); }

// Expects 0 to 99; from 100 on, the first character would run past '9'.
std::string TwoDigits(uint16_t value) {
  std::string text(2, '0');
  text[0] = char('0' + value / 10);
  text[1] = char('0' + value % 10);
  return text;
}

// Empty text gives 0 with ok true. A bad digit or an overflow clears ok and returns the value of
// the digits before it; overlong text returns 0. No sign is accepted, so negative output of
// IntToBase36 does not read back.
int32_t Base36ToInt(std::string_view text, bool& ok) {
  ok = true;
  if (text.size() > kMaxBase36Length) {
    ok = false;
    return 0;
  }
  // The largest value whose next digit can still be taken: 2147483647 is
  // 59652323 * 36 + 19, so the result never leaves the 32-bit signed range.
  constexpr int32_t kLastSafe = 59652323;
  constexpr int kLastDigit = 19;
  int32_t value = 0;
  for (char c : text) {
    const int digit = Base36DigitValue(c);
    // Tested before multiplying, as signed overflow is undefined: "ZIK0ZJ" gives 2147483647, while
    // "ZIK0ZK" stops at its last digit.
    if (digit < 0 || value > kLastSafe || (value == kLastSafe && digit > kLastDigit)) {
      ok = false;
      break;
    }
    value = value * 36 + digit;
  }
  return value;
}

std::string IntToBase36(int32_t value, int width) {
  const bool negative = value < 0;
  // Widened before negating, because -2147483648 has no positive 32-bit counterpart.
  int64_t magnitude = negative ? -int64_t(value) : int64_t(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits36[magnitude % 36]);
    magnitude /= 36;
  } while (magnitude != 0);
  // The sign counts towards the width and goes in after the zeros: -71 at width 5 becomes "-001Z".
  digits = PadFront(std::move(digits), negative ? width - 1 : width, '0');
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

std::string HexText(uint64_t value, int width) {
  std::string digits;
  // Runs at least once, so zero yields "0" and not empty text.
  do {
    digits.insert(digits.begin(), kDigits36[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return PadFront(std::move(digits), width, '0');
}

std::string PadOrCut(std::string_view text, int width) {
  std::string result;
  AppendPadOrCut(result, text, width);
  return result;
}

void AppendPadOrCut(std::string& out, std::string_view text, int width) {
  if (width <= 0) return;
  const std::string_view kept = text.substr(0, size_t(width));
  out += kept;
  out.append(size_t(width) - kept.size(), ' ');
}

void UpperCaseInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  UpperCaseInPlace(result);
  return result;
}

void TrimSpaces(std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  const size_t last = text.find_last_not_of(' ');
  text = text.substr(first, last - first + 1);
}

bool SameBytes(const void* a, const void* b, int64_t length) {
  return length <= 0 || std::memcmp(a, b, size_t(length)) == 0;
}

// Bytes compare as unsigned, so 0x80 sorts above 0x7F; a zero or negative length counts as equal.
int8_t CompareBytes(const void* a, const void* b, int64_t length) {
  const auto* pa = static_cast<const unsigned char*>(a);
  const auto* pb = static_cast<const unsigned char*>(b);
  for (int64_t i = 0; i < length; ++i) {
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  }
  return 0;
}

void SwapBlocks(void* a, void* b, uint16_t length) {
  if (length == 0 || a == b) return;
  unsigned char stackScratch[kSwapStackBytes];
  std::unique_ptr<unsigned char[]> heapScratch;
  unsigned char* scratch = stackScratch;
  // The heap is used only above the stack limit; heapScratch owns that buffer until return.
  if (length > kSwapStackBytes) {
    heapScratch.reset(new unsigned char[length]);
    scratch = heapScratch.get();
  }
  std::memcpy(scratch, a, length);
  std::memmove(a, b, length);  // stays defined should a caller pass overlapping blocks
  std::memcpy(b, scratch, length);
}

std::string Cut255(std::string_view text) { return std::string(text.substr(0, 255)); }

namespace {

void AppendEscaped(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kDigits36[byte >> 4];
  out += kDigits36[byte & 0xF];
}

bool IsControlByte(unsigned char byte) { return byte < 32 || byte == 127; }

// Length of the valid UTF-8 sequence at the start of `text` (shortest form,
// no surrogates, at most U+10FFFF), or 0 when it does not start one.
size_t Utf8SequenceLength(std::string_view text) {
  // Goes through unsigned char, as a plain char may be signed and bytes from 0x80 up would compare
  // as negative. The text must hold at least one byte.
  const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut off by the end of the text is refused without
  // reading past it.
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string LogSafe(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  // The bytes between two control bytes go in one append: a line is copied
  // in a few steps, not byte by byte.
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!IsControlByte(byte)) continue;
    result.append(text.substr(from, i - from));
    AppendEscaped(result, byte);
    from = i + 1;
  }
  result.append(text.substr(from));
  return result;
}

std::string ConsoleSafe(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8SequenceLength(text.substr(i));
    // U+0080..U+009F are the two bytes C2 80..C2 9F.
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (length == 0 || c1 || (length == 1 && IsControlByte(byte))) {
      const size_t bad = length == 0 ? 1 : length;
      for (size_t k = 0; k < bad; ++k)
        AppendEscaped(result, static_cast<unsigned char>(text[i + k]));
      i += bad;
    } else {
      result.append(text.substr(i, length));
      i += length;
    }
  }
  return result;
}

}  // namespace vt
