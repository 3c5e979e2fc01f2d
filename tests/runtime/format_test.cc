/*
 * Pins down the text, number and byte helpers at their limits: the ends of the integer ranges,
 * empty text, zero and negative widths, and malformed input. The larger tests walk a table and
 * print the case that fails, so a new case is one more row. Parsers are checked both for their
 * verdict and for the value they leave behind on refusal. The tests share no state and can run in
 * any order.
 */
#include "runtime/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vt {
namespace {

TEST(FormatTest, IntTextCoversTheWholeRange) {
  EXPECT_EQ("0", IntText(0));
  EXPECT_EQ("-7", IntText(-7));
  EXPECT_EQ("2147483647", IntText(2147483647));
  EXPECT_EQ("-2147483648", IntText(-2147483648LL));
  EXPECT_EQ("-9223372036854775808", IntText(INT64_MIN));
}

TEST(FormatTest, TextToInt) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // Decimal text must fit the signed 32-bit range, so 2147483648 is refused, while hex text fills
  // the 32 bits and is then read as signed: $80000000 gives INT32_MIN and $FFFFFFFF gives -1.
  // Leading spaces pass, trailing blanks do not, and a sign goes with decimal digits only.
  const Case cases[] = {
      {"42", true, 42},
      {" 42", true, 42},
      {"   -42", true, -42},
      {"+7", true, 7},
      {"-0", true, 0},
      {"0", true, 0},
      {"000000000000042", true, 42},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"$1F", true, 31},
      {"0x1f", true, 31},
      {"0X1F", true, 31},
      {"x1f", true, 31},
      {"X1F", true, 31},
      {"  $ff", true, 255},
      {"$0", true, 0},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"$7FFFFFFF", true, INT32_MAX},
      {"$0000000012345678", true, 0x12345678},  // leading zeros do not count
      // Rejected forms.
      {"", false, 0},
      {"   ", false, 0},
      {"42 ", false, 0},
      {"4 2", false, 0},
      {"- 42", false, 0},
      {"+-1", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"1e3", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"-$1F", false, 0},
      {"+0x1F", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"$1FG", false, 0},
      {"$123456789", false, 0},  // nine significant digits
      {"$1F ", false, 0},
      {"12\t", false, 0},
  };
  for (const Case& c : cases) {
    // A start value that no row expects shows that TextToInt writes its result even when it
    // refuses the text: the rejected rows want 0, not 12345.
    int32_t value = 12345;
    EXPECT_EQ(c.ok, TextToInt(c.text, value)) << '"' << c.text << '"';
    EXPECT_EQ(c.value, value) << '"' << c.text << '"';
  }
}

TEST(FormatTest, PaddingPutsFillInFrontAndNeverCuts) {
  EXPECT_EQ("0007", ZeroPadded(7, 4));
  EXPECT_EQ("12345", ZeroPadded(12345, 4));
  // The fill goes in front of the minus sign, so -5 at width 3 reads 0-5; IntToBase36 below puts
  // its zeros after the sign and gives -05.
  EXPECT_EQ("0-5", ZeroPadded(-5, 3));
  EXPECT_EQ("7", ZeroPadded(7, 0));
  EXPECT_EQ("7", ZeroPadded(7, -3));
  EXPECT_EQ(" 0", SpacePadded(0, 2));
  EXPECT_EQ("  -5", SpacePadded(-5, 4));
  EXPECT_EQ("123", SpacePadded(123, 2));
}

TEST(FormatTest, TwoDigits) {
  EXPECT_EQ("00", TwoDigits(0));
  EXPECT_EQ("07", TwoDigits(7));
  EXPECT_EQ("10", TwoDigits(10));
  EXPECT_EQ("99", TwoDigits(99));
}

TEST(FormatTest, Base36ToInt) {
  struct Case {
    std::string text;
    bool ok;
    int32_t value;
  };
  // The limit is 2147483647 = 59652323 * 36 + 19. J is worth 19 and just fits, K is worth 20 and
  // does not, so ZIK0ZK answers 59652323, the value before its last digit. A bad digit stops in
  // the same way: 12 followed by a space answers 1 * 36 + 2 = 38. Empty text counts as a valid 0.
  const Case cases[] = {
      {"", true, 0},
      {"0", true, 0},
      {"1Z", true, 71},
      {"1z", true, 71},
      {"a", true, 10},
      {"ZZ", true, 1295},
      {std::string(38, '0') + "1Z", true, 71},  // 40 characters
      {"ZIK0ZJ", true, INT32_MAX},
      // Bad digits answer the value read so far.
      {"1-2", false, 1},
      {"-1", false, 0},
      {"12 ", false, 38},
      // One past the 32-bit range stops before the last digit.
      {"ZIK0ZK", false, 59652323},
      {"ZZZZZZZ", false, 60466175},  // ZZZZZ, then the sixth Z overflows
      // Longer than 40 characters is refused outright.
      {std::string(39, '0') + "1Z", false, 0},
  };
  for (const Case& c : cases) {
    // Starting from the opposite of the expected flag makes the check fail if Base36ToInt leaves
    // ok untouched.
    bool ok = !c.ok;
    EXPECT_EQ(c.value, Base36ToInt(c.text, ok)) << '"' << c.text << '"';
    EXPECT_EQ(c.ok, ok) << '"' << c.text << '"';
  }
}

TEST(FormatTest, IntToBase36) {
  EXPECT_EQ("0", IntToBase36(0, 0));
  EXPECT_EQ("Z", IntToBase36(35, 1));
  EXPECT_EQ("010", IntToBase36(36, 3));
  EXPECT_EQ("-05", IntToBase36(-5, 3));
  EXPECT_EQ("-5", IntToBase36(-5, 1));
  EXPECT_EQ("ZIK0ZJ", IntToBase36(INT32_MAX, 1));
  // The magnitude of INT32_MIN, 2147483648, does not fit an int32_t, so negating the value in 32
  // bits would overflow; its digits end in K, one above the J of INT32_MAX.
  EXPECT_EQ("-ZIK0ZK", IntToBase36(INT32_MIN, 1));
  // Round trip through the parser over a spread of values.
  for (int32_t v : {1, 35, 36, 1295, 1296, 123456789, INT32_MAX}) {
    bool ok = false;
    EXPECT_EQ(v, Base36ToInt(IntToBase36(v, 8), ok));
    EXPECT_TRUE(ok);
  }
}

TEST(FormatTest, HexText) {
  EXPECT_EQ("000000FF", HexText(255, 8));
  EXPECT_EQ("0", HexText(0, 0));
  EXPECT_EQ("00000000", HexText(0, 8));
  EXPECT_EQ("FFFFFFFF", HexText(0xFFFFFFFFu, 8));
  EXPECT_EQ("123456789ABCDEF0", HexText(0x123456789ABCDEF0ull, 8));
  EXPECT_EQ("FFFFFFFFFFFFFFFF", HexText(UINT64_MAX, 0));
}

TEST(FormatTest, PadOrCut) {
  EXPECT_EQ("abc  ", PadOrCut("abc", 5));
  EXPECT_EQ("abc", PadOrCut("abcdef", 3));
  EXPECT_EQ("abc", PadOrCut("abc", 3));
  EXPECT_EQ("   ", PadOrCut("", 3));
  EXPECT_EQ("", PadOrCut("abc", 0));
  EXPECT_EQ("", PadOrCut("abc", -1));
  EXPECT_EQ("", PadOrCut("", 0));
  EXPECT_EQ(300u, PadOrCut("x", 300).size());
}

TEST(FormatTest, IifAndMinMax) {
  EXPECT_EQ("a", IifText(true, "a", "b"));
  EXPECT_EQ("b", IifText(false, "a", "b"));
  EXPECT_EQ(1, IifInt(true, 1, 2));
  EXPECT_EQ(2, IifInt(false, 1, 2));
  EXPECT_EQ(3, MaxOf(-3, 3));
  EXPECT_EQ(-3, MinOf(-3, 3));
  EXPECT_EQ(-1.5L, MinOfReal(2.0L, -1.5L));
}

TEST(FormatTest, UpperCaseTouchesOnlyAsciiLetters) {
  // The backquote and the brace are the ASCII neighbours of a and z, so a range check that is off
  // by one would change them; E9 and FF are letters in Latin-1 and must stay.
  std::string text = "abz-AZ09_\xE9\xFF{`";
  UpperCaseInPlace(text);
  EXPECT_EQ("ABZ-AZ09_\xE9\xFF{`", text);
  EXPECT_EQ("/LI", UpperCase("/li"));
}

TEST(FormatTest, TrimSpacesRemovesOnlyCode32) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  a b  ", "a b"}, {"a", "a"}, {"", ""}, {"    ", ""}, {"\ta\t ", "\ta\t"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    TrimSpaces(text);
    EXPECT_EQ(c.out, text) << '"' << c.in << '"';
  }
}

TEST(FormatTest, ByteComparisonIsUnsigned) {
  // As signed char, 0x80 would be -128 and sort below 0x7F; compared as unsigned it is 128 against
  // 127.
  const unsigned char high[] = {0x80};
  const unsigned char low[] = {0x7F};
  EXPECT_EQ(1, CompareBytes(high, low, 1));
  EXPECT_EQ(-1, CompareBytes(low, high, 1));
  EXPECT_FALSE(SameBytes(high, low, 1));

  const char a[] = "abcX";
  const char b[] = "abcY";
  EXPECT_EQ(0, CompareBytes(a, b, 3));
  EXPECT_EQ(-1, CompareBytes(a, b, 4));
  EXPECT_EQ(0, CompareBytes(a, b, 0));
  EXPECT_EQ(0, CompareBytes(a, b, -4));
  EXPECT_TRUE(SameBytes(a, b, 3));
  EXPECT_FALSE(SameBytes(a, b, 4));
  EXPECT_TRUE(SameBytes(a, b, 0));
}

TEST(FormatTest, SwapBlocksOnStackAndHeapSizes) {
  for (uint16_t length : {uint16_t(1), uint16_t(100), uint16_t(101), uint16_t(5000)}) {
    std::vector<unsigned char> a(length), b(length);
    for (size_t i = 0; i < length; ++i) {
      // The two patterns differ at every index: i * 7 = 255 - i modulo 256 would need 8 * i = 255,
      // and an even number is never 255 modulo 256. A byte left unswapped therefore shows up.
      a[i] = static_cast<unsigned char>(i * 7);
      b[i] = static_cast<unsigned char>(255 - i);
    }
    const auto a0 = a, b0 = b;
    SwapBlocks(a.data(), b.data(), length);
    EXPECT_EQ(b0, a) << length;
    EXPECT_EQ(a0, b) << length;
  }
  // Only `length` bytes move.
  char x[] = "12345";
  char y[] = "abcde";
  SwapBlocks(x, y, 2);
  EXPECT_STREQ("ab345", x);
  EXPECT_STREQ("12cde", y);
}

TEST(FormatTest, Cut255) {
  const std::string long_text(300, 'q');
  EXPECT_EQ(std::string(255, 'q'), Cut255(long_text));
  EXPECT_EQ("short", Cut255("short"));
}

// Both escape control bytes; the console form also escapes what a terminal
// could misread: bytes outside valid UTF-8 and the C1 controls.
TEST(FormatTest, LogSafeAndConsoleSafe) {
  struct Case {
    std::string text;
    std::string log;
    std::string console;
  };
  // Some literals are split after a hex escape because the compiler would take a following digit
  // such as the 2 of 2J into the escape. The row with a zero byte passes its length, since the
  // constructor from a plain literal stops at the zero.
  const Case cases[] = {
      {"plain name.BGL", "plain name.BGL", "plain name.BGL"},
      {"a\rb\nc\x1b[2J\x7f", "a\\x0Db\\x0Ac\\x1B[2J\\x7F", "a\\x0Db\\x0Ac\\x1B[2J\\x7F"},
      {std::string("\0\x1f", 2), "\\x00\\x1F", "\\x00\\x1F"},
      // Valid UTF-8 stays: two, three and four bytes, the last code point.
      {"S\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "S\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "S\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      // A one-byte CSI, a lone continuation byte, Latin-1 and 0xFF.
      {"\x9B"
       "2J",
       "\x9B"
       "2J",
       "\\x9B2J"},
      {"\x80\xE9 ~", "\x80\xE9 ~", "\\x80\\xE9 ~"},
      {"\xFFRA", "\xFFRA", "\\xFFRA"},
      // C1 controls written as UTF-8 (U+009B, U+0085), next to U+00A0.
      {"\xC2\x9B"
       "1m\xC2\x85\xC2\xA0",
       "\xC2\x9B"
       "1m\xC2\x85\xC2\xA0",
       "\\xC2\\x9B1m\\xC2\\x85\xC2\xA0"},
      // Overlong forms, a surrogate, beyond U+10FFFF, cut short at the end.
      {"\xC0\xAF", "\xC0\xAF", "\\xC0\\xAF"},
      {"\xE0\x80\xAF", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"\xED\xA0\x80", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"ab\xE2\x82", "ab\xE2\x82", "ab\\xE2\\x82"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.log, LogSafe(c.text)) << c.log;
    EXPECT_EQ(c.console, ConsoleSafe(c.text)) << c.console;
    // A second pass must change nothing, so the backslashes that the first one adds are themselves
    // left alone.
    EXPECT_EQ(c.console, ConsoleSafe(ConsoleSafe(c.text))) << c.console;
  }
}

}  // namespace
}  // namespace vt
