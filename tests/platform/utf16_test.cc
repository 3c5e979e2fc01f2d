// Names between UTF-8 and UTF-16: every UTF-16 name, valid or not, comes
// back unchanged, and a text that is not UTF-8 is refused, never guessed at.
#include "platform/utf16.h"

#include <string>

#include <gtest/gtest.h>

namespace vt::platform {
namespace {

std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (char c : bytes) {
    text += kHex[static_cast<unsigned char>(c) >> 4];
    text += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return text;
}

TEST(Utf16Test, EveryNameTheOsGivesComesBackUnchanged) {
  const struct {
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {u"a.BGL", "a.BGL"},
      {u"\u00e9.BGL", "\xc3\xa9.BGL"},
      {u"e\u0301", "e\xcc\x81"},  // a combining accent stays a character of its own
      {u"\u4e2d", "\xe4\xb8\xad"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a pair becomes one code point
      // Lone surrogates keep their three-byte form.
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xed\xa0\x80x"},
      {u"x" + std::u16string(1, char16_t(0xDFFF)), "x\xed\xbf\xbf"},
      // A low before a high is no pair: two lone surrogates.
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xed\xb0\x80\xed\xa0\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Utf8FromUtf16(c.wide)), Hex(c.utf8));
    std::u16string back;
    EXPECT_TRUE(Utf16FromUtf8(c.utf8, back)) << Hex(c.utf8);
    EXPECT_EQ(back, c.wide) << Hex(c.utf8);
    char16_t buffer[16];
    ASSERT_EQ(Utf16FromUtf8(c.utf8, buffer, 16), c.wide.size()) << Hex(c.utf8);
    EXPECT_EQ(std::u16string(buffer), c.wide) << Hex(c.utf8);
  }
}

TEST(Utf16Test, TwoThreeByteSurrogatesThatFormAPairJoin) {
  std::u16string wide;
  ASSERT_TRUE(Utf16FromUtf8("\xed\xa0\xbd\xed\xb8\x80", wide));
  EXPECT_EQ(wide, u"\U0001F600");
}

TEST(Utf16Test, TextThatIsNotUtf8IsRefused) {
  for (const char* text : {"\xe9.BGL",                                      // a Latin-1 byte
                           "\xc3", "a\xe4\xb8",                             // cut sequences
                           "\xc0\xaf", "\xe0\x80\xaf", "\xf0\x8f\xbf\xbf",  // overlong forms
                           "\xf4\x90\x80\x80",                              // above U+10FFFF
                           "\x80", "\xff"}) {
    std::u16string wide = u"left over";
    EXPECT_FALSE(Utf16FromUtf8(text, wide)) << Hex(text);
    EXPECT_TRUE(wide.empty()) << Hex(text);
    char16_t buffer[16];
    EXPECT_EQ(Utf16FromUtf8(text, buffer, 16), kNotConvertible) << Hex(text);
  }
}

TEST(Utf16Test, TheBufferFormRefusesWhatDoesNotFitWithItsZero) {
  char16_t buffer[4];
  EXPECT_EQ(Utf16FromUtf8("abc", buffer, 4), 3u);
  EXPECT_EQ(buffer[3], 0);
  EXPECT_EQ(Utf16FromUtf8("abcd", buffer, 4), kNotConvertible);
  EXPECT_EQ(Utf16FromUtf8("", buffer, 0), kNotConvertible);
}

TEST(Utf16Test, CodePointLengthCountsOneSequence) {
  EXPECT_EQ(CodePointLength("a", 0), 1u);
  EXPECT_EQ(CodePointLength("x\xe4\xb8\xad", 1), 3u);
  EXPECT_EQ(CodePointLength("\xed\xa0\x80", 0), 3u);
  EXPECT_EQ(CodePointLength("\xe4\xb8", 0), 0u);
  EXPECT_EQ(CodePointLength("a", 1), 0u);
}

}  // namespace
}  // namespace vt::platform
