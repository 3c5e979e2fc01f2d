/*
 * Checks moments, signed 32-bit counts of seconds from 1980-01-01 00:00:00, where 0 doubles as
 * NullMoment. Tables pin down text, encoding and decoding at the edges of the range, and a sampled
 * walk then ties encoding, decoding and day extraction together. Negative moments can be encoded,
 * compared and computed with, but decoding and day extraction treat them like the null moment.
 */
#include "time/moment.h"

#include <gtest/gtest.h>

#include "runtime/failure.h"

namespace vt {
namespace {

// Three forms: zero gives an all-zero date, a negative moment gives "!" and its raw number, and a
// positive one gives its date and time.
TEST(MomentTest, MomentToText) {
  struct Case {
    TMoment moment;
    const char* text;
  };
  const Case cases[] = {
      {0, "0000/00/00-00:00:00"},          {-1, "!-1"},
      {INT32_MIN, "!-2147483648"},         {1, "1980/01/01-00:00:01"},
      {86399, "1980/01/01-23:59:59"},      {86400, "1980/01/02-00:00:00"},
      {1000000000, "2011/09/09-01:46:40"}, {1007596800 + 86399, "2011/12/06-23:59:59"},
      {INT32_MAX, "2048/01/19-03:14:07"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, MomentToText(c.moment)) << c.moment;
}

// The order of calls matters: the repeat can be answered from the cache, 5 then replaces the
// entry, and asking for the first moment again must rebuild the same text. The expected text is
// held in a separate string, so later calls cannot change it.
TEST(MomentTest, TextCacheIsReplacedNotCorrupted) {
  const std::string first = MomentToText(1000000000);
  EXPECT_EQ(first, MomentToText(1000000000));
  EXPECT_EQ("1980/01/01-00:00:05", MomentToText(5));
  EXPECT_EQ(first, MomentToText(1000000000));
  // Null and negative moments never come from the cache.
  EXPECT_EQ("!-1000000000", MomentToText(-1000000000));
  EXPECT_EQ("0000/00/00-00:00:00", MomentToText(0));
  EXPECT_EQ(first, MomentToText(1000000000));
}

// Arguments run from year to second, whereas EncodeDate takes the day first. Clock fields past
// their usual limit carry into later time, so 65535 seconds is 18:12:15 on the same day.
TEST(MomentTest, EncodeMoment) {
  struct Case {
    int32_t year, month, day, hour, minute, second;
    TMoment moment;
  };
  // Day number 33577 less the epoch day 21915 is 11662 days, times 86400 seconds.
  const TMoment dec6 = 1007596800;  // 2011-12-06 00:00:00
  const Case cases[] = {
      {1980, 1, 1, 0, 0, 0, 0},  // indistinguishable from NullMoment
      {1980, 1, 1, 0, 0, 1, 1},
      {1979, 12, 31, 23, 59, 59, -1},
      {2011, 12, 6, 0, 0, 0, dec6},
      {2011, 12, 6, 23, 59, 59, dec6 + 86399},
      {2011, 12, 6, 25, 0, 0, dec6 + 86400 + 3600},  // hour 25 is the next day
      {2011, 12, 6, 0, 0, 65535, dec6 + 65535},
      {2011, 2, 30, 0, 0, 0, 983491200},   // 2011-03-02
      {2011, 13, 1, 0, 0, 0, 1009843200},  // 2012-01-01
      {11, 12, 6, 0, 0, 0, dec6},          // two-digit year (current year up to 2090)
      {2048, 1, 19, 3, 14, 7, INT32_MAX},
      {1920, 1, 2, 0, 0, 0, -21914 * 86400},
      // Invalid dates give NullMoment.
      {1919, 12, 31, 0, 0, 0, NullMoment},
      {2100, 1, 1, 0, 0, 0, NullMoment},
      {2100, 12, 31, 23, 59, 59, NullMoment},
      {2011, 12, 36, 0, 0, 0, NullMoment},
      {2011, 0, 1, 12, 0, 0, NullMoment},
      {2011, -1, 1, 12, 0, 0, NullMoment},
      // Past 2048-01-19 03:14:07 a moment does not fit 32 bits: no moment.
      {2048, 1, 19, 3, 14, 8, NullMoment},
      {2060, 1, 1, 0, 0, 0, NullMoment},
      {2099, 6, 5, 0, 0, 0, NullMoment},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.moment, EncodeMoment(c.year, c.month, c.day, c.hour, c.minute, c.second))
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
        << c.second;
  }
}

// Two kinds of bad input are kept apart. Year, month and day must fit -32768..32767 and the clock
// fields 0..65535, else ERangeError is thrown; values that fit but form no valid date give
// NullMoment without a throw.
TEST(MomentTest, EncodeMomentFieldOutsideItsTypeIsARangeFailure) {
  struct Case {
    int32_t year, month, day, hour, minute, second;
  };
  const Case bad[] = {
      {32768, 1, 1, 0, 0, 0},     {-32769, 1, 1, 0, 0, 0},   {2011, 32768, 1, 0, 0, 0},
      {2011, 1, -40000, 0, 0, 0}, {2011, 1, 1, -1, 0, 0},    {2011, 1, 1, 65536, 0, 0},
      {2011, 1, 1, 0, -1, 0},     {2011, 1, 1, 0, 0, 70000},
  };
  for (const Case& c : bad) {
    EXPECT_THROW(EncodeMoment(c.year, c.month, c.day, c.hour, c.minute, c.second), ERangeError)
        << c.year << " " << c.month << " " << c.day << " " << c.hour << " " << c.minute << " "
        << c.second;
  }
  // The limits themselves are in range.
  EXPECT_EQ(NullMoment, EncodeMoment(32767, -32768, 32767, 0, 0, 0));
  EXPECT_NO_THROW(EncodeMoment(2011, 1, 1, 65535, 65535, 65535));
}

// The result is (day - MomentEpochDay) * 86400 plus the clock seconds. A null date gives
// NullMoment whatever the clock says. Day 65535 lies 43620 days after the epoch, or 3768768000
// seconds, which exceeds INT32_MAX and so gives NullMoment too.
TEST(MomentTest, MomentOfDay) {
  EXPECT_EQ(NullMoment, MomentOfDay(NullDate, 12, 0, 0));
  EXPECT_EQ(3600, MomentOfDay(MomentEpochDay, 1, 0, 0));
  EXPECT_EQ(-86400 + 1, MomentOfDay(MomentEpochDay - 1, 0, 0, 1));
  EXPECT_EQ(-21914 * 86400, MomentOfDay(1, 0, 0, 0));
  EXPECT_EQ(86400 + 65535 * 3600 + 65535 * 60 + 65535,
            MomentOfDay(MomentEpochDay + 1, 65535, 65535, 65535));
  EXPECT_EQ(NullMoment, MomentOfDay(65535, 0, 0, 0));
}

// Zero and negative moments set all six fields to zero. Encoding is wider than decoding here:
// 1979-12-31 23:59:59 encodes to -1, but -1 does not decode back to it.
TEST(MomentTest, DecodeMoment) {
  struct Case {
    TMoment moment;
    int16_t year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, 0},
      {-1, 0, 0, 0, 0, 0, 0},
      {INT32_MIN, 0, 0, 0, 0, 0, 0},
      {1, 1980, 1, 1, 0, 0, 1},
      {1007596800 + 86399, 2011, 12, 6, 23, 59, 59},
      {INT32_MAX, 2048, 1, 19, 3, 14, 7},
  };
  for (const Case& c : cases) {
    // Starting at -1 reveals any field that DecodeMoment leaves unset in the all-zero cases.
    int16_t year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1;
    DecodeMoment(c.moment, year, month, day, hour, minute, second);
    EXPECT_EQ(c.year, year) << c.moment;
    EXPECT_EQ(c.month, month) << c.moment;
    EXPECT_EQ(c.day, day) << c.moment;
    EXPECT_EQ(c.hour, hour) << c.moment;
    EXPECT_EQ(c.minute, minute) << c.moment;
    EXPECT_EQ(c.second, second) << c.moment;
  }
}

TEST(MomentTest, DecodeThenEncodeRoundTripsAcrossTheRange) {
  // A stride that is not a multiple of a day, hour or minute samples every
  // clock position and every part of the calendar.
  for (int64_t m = 1; m <= INT32_MAX; m += 9999991) {
    // The walk starts at 1 because negative moments do not decode to a date. Its counter is
    // 64-bit: the step after the last sample, 2139998075, passes INT32_MAX and would overflow a
    // 32-bit one.
    int16_t year, month, day, hour, minute, second;
    DecodeMoment(TMoment(m), year, month, day, hour, minute, second);
    ASSERT_EQ(TMoment(m), EncodeMoment(year, month, day, hour, minute, second)) << m;
    ASSERT_EQ(EncodeDate(day, month, year), DayOfMoment(TMoment(m))) << m;
  }
}

// Moment 1 is the earliest that yields a day. The day changes at exact multiples of 86400, so
// 86399 still belongs to the epoch day.
TEST(MomentTest, DayOfMoment) {
  EXPECT_EQ(NullDate, DayOfMoment(0));
  EXPECT_EQ(NullDate, DayOfMoment(-86400));
  EXPECT_EQ(MomentEpochDay, DayOfMoment(1));
  EXPECT_EQ(MomentEpochDay, DayOfMoment(86399));
  EXPECT_EQ(MomentEpochDay + 1, DayOfMoment(86400));
  EXPECT_EQ(33577, DayOfMoment(1007596800));
}

// Comparisons are plain signed ones, so NullMoment loses to every positive moment but counts as
// later than -1.
TEST(MomentTest, ComparisonsAndArithmetic) {
  for (TMoment m : {1, 86400, 1007596800, INT32_MAX}) {
    EXPECT_EQ(m, LaterMoment(NullMoment, m));
    EXPECT_EQ(m, LaterMoment(m, NullMoment));
  }
  EXPECT_EQ(-1, LaterMoment(-1, -5));  // signed, no special null
  EXPECT_TRUE(MomentBefore(-1, NullMoment));
  EXPECT_FALSE(MomentBefore(5, 5));
  EXPECT_TRUE(MomentNotAfter(5, 5));
  EXPECT_TRUE(MomentNotBefore(5, 5));
  EXPECT_FALSE(MomentAfter(5, 5));
  EXPECT_TRUE(MomentAfter(6, 5));
  // The 38-day retention step, written as a 32-bit seconds count.
  const TSeconds back38Days = TSeconds(0xFFCDE700u);
  // 38 * 86400 is 3283200; the unsigned constant is 2^32 minus that, so as a signed value it steps
  // backwards.
  EXPECT_EQ(-3283200, back38Days);
  EXPECT_EQ(1007596800 - 3283200, AddSeconds(1007596800, back38Days));
  // Going below zero yields the negative moment -3283199, not NullMoment, unlike AddDays, which
  // gives NullDate below its range.
  EXPECT_EQ(-3283200 + 1, AddSeconds(1, back38Days));
  EXPECT_EQ(1007596800, MomentFromSeconds(SecondsOfMoment(1007596800)));
}

}  // namespace
}  // namespace vt
