/*
 * Checks how a BGL file name becomes a TBglInfo record and how such a record turns into bytes or
 * text. The parsing cases go through ParseBglInfo, which answers a result code and fills the
 * record given to it, so both the code and the fields matter. Expected moments come from At, and a
 * LogTail shows what a parse wrote to the log.
 */
#include "bgl/bgl_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/bgl_builder.h"
#include "support/log_tail.h"

namespace vt {
namespace {

using testsupport::At;

// Each byte has a value of its own, so a swapped, shifted or big-endian field fails the
// comparison. The moment 0x04030201, for example, must appear as 01 02 03 04 at offsets 2 to 5.
TEST(BglInfoTest, EncodesFieldsAtTheirOffsetsLittleEndian) {
  TBglInfo info;
  info.kind = 0x11;
  info.complete = 0x22;
  info.moment = 0x04030201;
  info.country = 0x33;
  info.letter = 0x44;
  info.reserved8 = 0x0605;
  info.reserved10 = 0x0807;
  info.tddNumber = 0x55;
  for (size_t i = 0; i < info.reserved13.size(); ++i) info.reserved13[i] = uint8_t(0xA0 + i);

  uint8_t bytes[TBglInfo::kSize];
  Encode(info, bytes);
  const uint8_t expected[TBglInfo::kSize] = {0x11, 0x22, 0x01, 0x02, 0x03, 0x04, 0x33, 0x44,
                                             0x05, 0x06, 0x07, 0x08, 0x55, 0xA0, 0xA1, 0xA2,
                                             0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
                                             0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof expected));
  EXPECT_EQ(DecodeBglInfo(bytes), info);
}

TEST(BglInfoTest, ReadsStandardName) {
  testsupport::LogTail log;
  TBglInfo info;
  ASSERT_EQ(ParseBglInfo("BRA420111206235959L.BGL", info), kBglNameOk);
  TBglInfo expected;
  expected.kind = 0;
  expected.complete = 1;
  expected.moment = At(2011, 12, 6, 23, 59, 59);
  expected.country = 0;
  expected.letter = 0;
  expected.tddNumber = 4;
  EXPECT_EQ(info, expected);
  // If At gave NullMoment, the comparison above would also accept a parse that left the moment
  // unset; this rules that out.
  EXPECT_NE(info.moment, NullMoment);
  EXPECT_TRUE(log.Lines().empty());
}

// A standard stem has 19 characters: three for the country, one TDD digit, fourteen for the moment
// and one letter. The codes also pin the order of the checks: an empty name fails on the
// extension, and ".BGL" fails on the country although its length is wrong too.
TEST(BglInfoTest, ResultCodes) {
  struct Case {
    const char* name;
    int32_t code;
  };
  const Case cases[] = {
      {"bra420111206235959l.bgl", kBglNameOk},
      {"---420111206235959M.BGL", kBglNameOk},
      {"075420111206235959X.BGL", kBglNameOk},
      {"BRA20111206235959L.BGL", kBglNameNoTddDigit},
      {"XYZ20111206235959L.BGL", kBglNameBadCountry},  // country is read first
      {"XYZ420111206235959L.BGL", kBglNameBadCountry},
      {"BRA420111206235959Q.BGL", kBglNameBadLetter},
      {"BRA4201112062359L.BGL", kBglNameBadLength},
      {"BRA4201112062359590L.BGL", kBglNameBadLength},
      {".BGL", kBglNameBadCountry},
      {"BR.BGL", kBglNameBadLength},
      {"BRA42O111206235959L.BGL", kBglNameBadYear},
      {"BRA42011AB06235959L.BGL", kBglNameBadMonth},
      {"BRA42011120O235959L.BGL", kBglNameBadDay},
      {"BRA420111206235X59L.BGL", kBglNameBadMinute},
      {"BRA4201112062359++L.BGL", kBglNameBadSecond},
      // A negative time field cannot be encoded as a moment.
      {"BRA420111206-15959L.BGL", kBglNameBadHour},
      {"BRA4201112062359-1L.BGL", kBglNameBadSecond},
      // Only ".BGL" after the first point names a BGL file.
      {"BRA420111206235959L.TXT", kBglNameBadExtension},
      {"BRA420111206235959L", kBglNameBadExtension},
      {"BRA420111206235959L.BGL.OLD", kBglNameBadExtension},
      {"BRA420111206235959L.", kBglNameBadExtension},
      {"", kBglNameBadExtension},
  };
  for (const Case& c : cases) {
    TBglInfo info;
    EXPECT_EQ(ParseBglInfo(c.name, info), c.code) << c.name;
  }
}

// A name reads the same whatever the case of its letters; a "." in the
// country makes the text after it the extension.
TEST(BglInfoTest, LetterCaseDoesNotChangeTheRecord) {
  TBglInfo upper;
  ASSERT_EQ(ParseBglInfo("GBR420111206235959M.BGL", upper), kBglNameOk);
  for (const char* name : {"gbr420111206235959m.bgl", "gBr420111206235959M.Bgl",
                           "GBR420111206235959m.BGL", "GBR420111206235959M.bgL"}) {
    TBglInfo info;
    EXPECT_EQ(ParseBglInfo(name, info), kBglNameOk) << name;
    EXPECT_EQ(info, upper) << name;
  }
  TBglInfo info;
  EXPECT_EQ(ParseBglInfo("G.R420111206235959M.BGL", info), kBglNameBadExtension);
  EXPECT_EQ(ParseBglInfo("GBR420111206235959M,BGL", info), kBglNameBadExtension);
}

// Country and TDD number are stored as they are read, but a bad letter leaves moment and complete
// unset, so an error code can come with a half-filled record.
TEST(BglInfoTest, FailedParseKeepsFieldsReadBeforeTheFailingStep) {
  TBglInfo info;
  ASSERT_EQ(ParseBglInfo("USA420111206235959Q.BGL", info), kBglNameBadLetter);
  EXPECT_EQ(info.country, 1);
  EXPECT_EQ(info.tddNumber, 4);
  EXPECT_EQ(info.complete, 0);
  EXPECT_EQ(info.moment, NullMoment);

  // The record still holds country 1 and TDD number 4 here. Both must be gone afterwards, so a
  // parse clears the record even when the extension fails.
  ASSERT_EQ(ParseBglInfo("BRA420111206235959L.TXT", info), kBglNameBadExtension);
  EXPECT_EQ(info, TBglInfo{});
}

TEST(BglInfoTest, TddDigitOtherThanFourIsLoggedOnce) {
  struct Case {
    const char* name;
    const char* line;
  };
  // The log shows the value read from the fourth character: 5 for "5", 10 for "a", and 0 for "_"
  // or a control byte. The literal with the control byte is split because a hex escape takes in
  // all hex digits that follow it, here those of the year.
  const Case cases[] = {
      {"BRA520111206235959L.BGL", "VARAZ.TBV2 fv4:5 BRA520111206235959L"},
      {"braa20111206235959l.bgl", "VARAZ.TBV2 fv4:10 BRAA20111206235959L"},
      {"BRA_20111206235959L.BGL", "VARAZ.TBV2 fv4:0 BRA_20111206235959L"},
      // A control byte of the name reaches the log escaped.
      {"BRA\x01"
       "20111206235959L.BGL",
       "VARAZ.TBV2 fv4:0 BRA\\x0120111206235959L"},
  };
  for (const Case& c : cases) {
    testsupport::LogTail log;
    TBglInfo info;
    EXPECT_EQ(ParseBglInfo(c.name, info), kBglNameTddNotStandard) << c.name;
    EXPECT_TRUE(log.OnlyLineIs(c.line)) << c.name;
  }
  testsupport::LogTail log;
  TBglInfo info;
  EXPECT_EQ(ParseBglInfo("BRA20111206235959L.BGL", info), kBglNameNoTddDigit);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(BglInfoTest, DatesOutsideTheCalendarRollOverOrGiveNullMoment) {
  struct Case {
    const char* name;
    TMoment moment;
  };
  // In EncodeDate, day 32 of December counts as 275 + 32 = 307 days from March, the same as 306 +
  // 1 for 1 January. Hour 25 gives 90000 seconds, which is one day and 3600 seconds. Day 36 is
  // past the limit of 35 and 2100 is past the last year, so both give no date.
  const Case cases[] = {
      {"BRA420111232235959L.BGL", At(2012, 1, 1, 23, 59, 59)},   // day 32
      {"BRA420111236235959L.BGL", NullMoment},                   // day 36
      {"BRA420111206255959L.BGL", At(2011, 12, 7, 1, 59, 59)},   // hour 25
      {"BRA421000101000000L.BGL", NullMoment},                   // year 2100
      {"BRA400111206235959L.BGL", At(2011, 12, 6, 23, 59, 59)},  // two-digit year
  };
  for (const Case& c : cases) {
    TBglInfo info;
    EXPECT_EQ(ParseBglInfo(c.name, info), kBglNameOk) << c.name;
    EXPECT_EQ(info.moment, c.moment) << c.name;
    // The parse succeeds and sets complete even with NullMoment, so neither the code nor complete
    // promises a usable moment.
    EXPECT_EQ(info.complete, 1) << c.name;
  }
}

// The date and time fields are read as integers, not as plain digits:
// leading spaces, a sign, and hexadecimal after $, x or 0x are accepted.
TEST(BglInfoTest, NumberFieldsAreReadAsIntegers) {
  struct Case {
    const char* fields[6];  // year, month, day, hour, minute, second
    int32_t code;
    TMoment moment;
  };
  const TMoment evening = At(2011, 12, 6, 23, 59, 59);
  // The value counts, not the spelling: $7DB is 7 * 256 + 13 * 16 + 11 = 2011. Spaces are taken
  // only before the number, and a prefix needs a digit after it, so "201 " and "0x" fail. Month -1
  // is a readable number that names no month, which gives NullMoment instead of an error code.
  const Case cases[] = {
      {{"$7DB", "12", "06", "23", "59", "59"}, kBglNameOk, evening},
      {{"x7db", "12", "06", "23", "59", "59"}, kBglNameOk, evening},
      {{"0x0B", "12", "06", "23", "59", "59"}, kBglNameOk, evening},  // two-digit year 11
      {{"  11", "12", "06", "23", "59", "59"}, kBglNameOk, evening},
      {{"+011", "12", "06", "23", "59", "59"}, kBglNameOk, evening},
      {{"2011", " 1", "$6", "x5", "+9", "$A"}, kBglNameOk, At(2011, 1, 6, 5, 9, 10)},
      {{"2011", "$C", "X6", "$F", "x3", "+1"}, kBglNameOk, At(2011, 12, 6, 15, 3, 1)},
      {{"2011", "-1", "06", "23", "59", "59"}, kBglNameOk, NullMoment},  // no such month
      {{"201 ", "12", "06", "23", "59", "59"}, kBglNameBadYear, NullMoment},
      {{"-$7D", "12", "06", "23", "59", "59"}, kBglNameBadYear, NullMoment},
      {{"2011", "1 ", "06", "23", "59", "59"}, kBglNameBadMonth, NullMoment},
      {{"2011", "12", "0x", "23", "59", "59"}, kBglNameBadDay, NullMoment},
      {{"2011", "12", "06", "$ ", "59", "59"}, kBglNameBadHour, NullMoment},
      {{"2011", "12", "06", "23", "- ", "59"}, kBglNameBadMinute, NullMoment},
      {{"2011", "12", "06", "23", "59", "$G"}, kBglNameBadSecond, NullMoment},
  };
  for (const Case& c : cases) {
    std::string name = "BRA4";
    for (const char* field : c.fields) name += field;
    name += "L.BGL";
    TBglInfo info;
    EXPECT_EQ(ParseBglInfo(name, info), c.code) << name;
    EXPECT_EQ(info.moment, c.moment) << name;
  }
}

TEST(BglInfoTest, TextOfRecord) {
  TBglInfo info;
  ASSERT_EQ(ParseBglInfo("bra420111206235959l.bgl", info), kBglNameOk);
  EXPECT_EQ(BglInfoText(info, true), "BRA420111206235959L.BGL");
  EXPECT_EQ(BglInfoText(info, false), "BRA420111206235959L");

  // The digit is always "4"; codes without a text are written in decimal.
  info.tddNumber = 7;
  info.country = 75;
  info.letter = 6;
  // Country 75 is padded to three digits. The TDD number 7 is lost, so parsing this text would not
  // give the same record back.
  EXPECT_EQ(BglInfoText(info, false), "075420111206235959M");

  EXPECT_EQ(BglInfoText(TBglInfo{}, true), "BRA400000000000000L.BGL");
}

TEST(BglInfoTest, LetterTable) {
  const std::string letters = "LGENTXM";
  for (uint8_t code = 0; code < kLetterCount; ++code) {
    EXPECT_EQ(LetterOfCode(code), letters[code]);
    // 99 is no letter code, so a LetterCodeOf that answers true without setting its result is
    // caught.
    uint8_t back = 99;
    EXPECT_TRUE(LetterCodeOf(letters[code], back));
    EXPECT_EQ(back, code);
  }
  EXPECT_EQ(LetterOfCode(7), '?');
  uint8_t code = 0;
  // Only capitals are in the table, although ParseBglInfo also takes small letters.
  EXPECT_FALSE(LetterCodeOf('l', code));
  EXPECT_FALSE(LetterCodeOf('A', code));
}

}  // namespace
}  // namespace vt
