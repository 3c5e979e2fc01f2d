// Property tests of name reading: any bytes give a result code without a
// failure, and valid names survive name -> identity -> name.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "bgl/bgl_name.h"
#include "bgl/countries.h"
#include "runtime/format.h"

namespace vt {
namespace {

const std::set<int32_t> kAllCodes = {
    kBglNameOk,          kBglNameNoTddDigit, kBglNameTddNotStandard, kBglNameBadCountry,
    kBglNameBadLength,   kBglNameBadLetter,  kBglNameBadYear,        kBglNameBadMonth,
    kBglNameBadDay,      kBglNameBadHour,    kBglNameBadMinute,      kBglNameBadSecond,
    kBglNameBadExtension};

// Bytes that steer the parser into its branches: digits, table letters,
// signs and hex prefixes that TextToInt accepts, points, controls, high bytes.
const std::string kInteresting =
    std::string("0123456789LGENTXMQAZbglx$+- .") + '\0' + "\xFF\x80\x7F";

char RandomByte(std::mt19937& random) {
  if (random() % 2) return kInteresting[random() % kInteresting.size()];
  return char(random() % 256);
}

std::string Mutated(std::mt19937& random) {
  std::string name = "BRA420111206235959L.BGL";
  if (random() % 3 == 0) name.erase(3, 1);  // 18-character form
  const int edits = 1 + int(random() % 4);
  for (int e = 0; e < edits; ++e) {
    const size_t at = random() % (name.size() + 1);
    switch (random() % 4) {
      case 0:
        if (at < name.size()) name[at] = RandomByte(random);
        break;
      case 1: name.insert(at, 1, RandomByte(random)); break;
      case 2:
        if (at < name.size()) name.erase(at, 1);
        break;
      default: name.resize(std::min<size_t>(255, random() % 40)); break;
    }
  }
  return name;
}

std::string RandomBytes(std::mt19937& random) {
  std::string name(random() % 256, '\0');
  for (char& c : name) c = RandomByte(random);
  return name;
}

// ListedNameIsText may say yes only where the listed characters are the
// name's text and its moment's digits, which the console line then copies;
// the parse that tells it on the way reads the same and tells the same.
void CheckListedText(const std::string& text, const TBglName& name) {
  TBglName again;
  bool told = !ListedNameIsText(text, name);  // the parse must set it either way
  ASSERT_EQ(ParseBglName(text, again, told), kBglNameOk) << ConsoleSafe(text);
  EXPECT_EQ(again, name) << ConsoleSafe(text);
  EXPECT_EQ(told, ListedNameIsText(text, name)) << ConsoleSafe(text);
  if (!ListedNameIsText(text, name)) return;
  EXPECT_EQ(text.substr(0, kListedTextLength), BglNameText(name, false)) << ConsoleSafe(text);
  char moment[kMomentTextMax];
  PutMomentTextOfDigits(moment, text.data() + 4);
  EXPECT_EQ(std::string(moment, kMomentTextMax), MomentToText(name.info.moment))
      << ConsoleSafe(text);
}

// What a successful reading must hold, and that writing the identity back as
// a name reads the same identity again (for moments the text can carry).
void CheckReading(const std::string& text) {
  TBglName name;
  int32_t code = -1;
  ASSERT_NO_THROW(code = ParseBglName(text, name)) << ConsoleSafe(text);
  ASSERT_TRUE(kAllCodes.count(code)) << code << " " << ConsoleSafe(text);
  if (code != kBglNameOk) {
    EXPECT_EQ(name.info, TBglInfo{}) << ConsoleSafe(text);
    return;
  }
  CheckListedText(text, name);
  EXPECT_EQ(name.info.kind, 0);
  EXPECT_EQ(name.info.complete, 1);
  EXPECT_EQ(name.info.tddNumber, 4);
  EXPECT_LT(name.info.country, kCountryCount);
  EXPECT_LT(name.info.letter, kLetterCount);
  EXPECT_LE(name.tdd, 9);
  EXPECT_EQ(name.tddGiven, name.tdd != 4 ? 1 : 0);
  if (name.info.moment > 0) {
    TBglName again;
    EXPECT_EQ(ParseBglName(BglNameText(name, true), again), kBglNameOk) << ConsoleSafe(text);
    EXPECT_EQ(again, name) << ConsoleSafe(text);
  }
}

TEST(BglNamePropertyTest, AnyBytesGiveAResultCode) {
  std::mt19937 random(20111206);
  for (int i = 0; i < 4000; ++i) {
    CheckReading(RandomBytes(random));
    CheckReading(Mutated(random));
    if (HasFatalFailure()) return;
  }
}

TEST(BglNamePropertyTest, ValidNamesComeBackUnchanged) {
  std::mt19937 random(42);
  const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int i = 0; i < 3000; ++i) {
    const uint8_t country = uint8_t(random() % kCountryCount);
    // -1: no digit (18 characters); else the digit's value.
    const int digit = int(random() % 11) - 1;
    // The last whole year that a moment holds is 2047.
    const int year = 1981 + int(random() % 67);
    const int month = 1 + int(random() % 12);
    const int day = 1 + int(random() % kDaysInMonth[month - 1]);
    const int hour = int(random() % 24), minute = int(random() % 60), second = int(random() % 60);
    const uint8_t letter = uint8_t(random() % kLetterCount);

    std::string base = CountryText(country, 0);
    if (digit >= 0) base += char('0' + digit);
    base += ZeroPadded(year, 4) + ZeroPadded(month, 2) + ZeroPadded(day, 2) + ZeroPadded(hour, 2) +
            ZeroPadded(minute, 2) + ZeroPadded(second, 2);
    base += LetterOfCode(letter);
    std::string text = base + ".BGL";
    std::string expected = text;
    if (digit == 0) expected.erase(3, 1);  // "0" and no digit both read as TDD 0
    // Letters may come in either case.
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z' && random() % 2) c = char(c - 'A' + 'a');
    }

    TBglName name;
    ASSERT_EQ(ParseBglName(text, name), kBglNameOk) << text;
    EXPECT_EQ(name.info.country, country) << text;
    EXPECT_EQ(name.info.letter, letter) << text;
    EXPECT_EQ(name.tdd, digit < 0 ? 0 : digit) << text;
    EXPECT_EQ(name.info.moment, EncodeMoment(year, month, day, hour, minute, second)) << text;
    EXPECT_EQ(BglNameText(name, true), expected) << text;
    EXPECT_EQ(BglNameText(name, false), expected.substr(0, expected.size() - 4)) << text;
    // An upper-case standard name with a country of letters is its own
    // text, whatever the extension's case; lower case is not.
    const bool upper = text.compare(0, kListedTextLength, expected, 0, kListedTextLength) == 0 &&
                       digit == 4 && CountryText(country, 0)[0] >= 'A';
    EXPECT_EQ(ListedNameIsText(text, name), upper) << text;
    CheckListedText(text, name);
  }
}

// Fields the reading carries over (a day past the month's end, an hour past
// 23, a two-digit year's century) or writes otherwise (a moment past 2048,
// a country by number or by its other form): the listed text is not the
// name's, and must not be taken for it.
TEST(BglNamePropertyTest, ListedTextOnlyWhereNothingWasCarriedOver) {
  const struct {
    const char* name;
    bool isText;
  } kCases[] = {
      {"BRA420120229235959L.BGL", true},   // a leap day
      {"BRA420000229120000L.bgl", true},   // 2000 is a leap year
      {"BRA420110229000000L.BGL", false},  // no leap day: March 1st
      {"BRA420110431000000L.BGL", false},  // April has 30 days
      {"BRA420111231235959L.BGL", true},   // the year's last second
      {"BRA420111130240000L.BGL", false},  // hour 24: the next day
      {"BRA420111130006000L.BGL", false},  // minute 60
      {"BRA420111130000060L.BGL", false},  // second 60
      {"BRA400990101000000L.BGL", false},  // a two-digit year
      {"BRA420490101000000L.BGL", false},  // past what a moment holds
      {"BRA419800101000000L.BGL", false},  // moment 0 and before: zeros
      {"bra420111206235959L.BGL", false},  // another case
      {"BRA420111206235959l.BGL", false},
      {"070420111206235959L.BGL", false},  // a country by number
      {"BR420111206235959L.BGL", false},   // 18 characters: TDD 0
      {"BRA320111206235959L.BGL", false},  // another TDD digit
  };
  for (const auto& c : kCases) {
    TBglName name;
    if (ParseBglName(c.name, name) != kBglNameOk) {
      EXPECT_FALSE(c.isText) << c.name;
      continue;
    }
    EXPECT_EQ(ListedNameIsText(c.name, name), c.isText) << c.name;
    CheckListedText(c.name, name);
  }
}

}  // namespace
}  // namespace vt
