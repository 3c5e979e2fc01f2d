/*
 * Checks the conversions between day numbers and calendar dates, using tables of known pairs and
 * one walk through the whole number range. Day 0 stands for both 1 January 1920 and the null date,
 * and 65535, the last number, is 5 June 2099. Most encoding tests pass the current year
 * explicitly, because it decides how two-digit years expand and the clock would make results vary.
 * The last test covers the start and stop of the module, which share a process-wide callback list
 * and refresh counter.
 */
#include "time/dates.h"

#include <gtest/gtest.h>

#include "runtime/lifecycle.h"

namespace vt {
namespace {

// Fields are signed 16-bit, so the table can hold rejected input such as year -1980 or 32767.
struct DateCase {
  int16_t day, month, year;
  TDayNumber number;
};

// Days up to 35 and months up to 14 roll over; day 36, month 15, zero and negatives give NullDate.
// For 35/14/2011, month 14 is February 2012, and day 35 of that 29-day month is 6 March 2012.
TEST(DatesTest, EncodeDateKnownDays) {
  const DateCase cases[] = {
      {1, 1, 1920, 0},  // the first day equals the null date
      {2, 1, 1920, 1},
      {1, 3, 1920, 60},  // 1920 is a leap year
      {1, 1, 1980, 21915},
      {29, 2, 2000, 29279},
      {1, 3, 2000, 29280},
      {6, 12, 2011, 33577},
      {5, 6, 2099, 65535},
      // Rolled-over days and months.
      {30, 2, 2011, 33298},   // = 2 March 2011
      {35, 14, 2011, 33668},  // = 6 March 2012
      {1, 13, 2011, 33603},   // = 1 January 2012
      // Null date.
      {6, 6, 2099, NullDate},
      {31, 12, 1919, NullDate},
      {1, 1, 2100, NullDate},
      {29, 2, 1900, NullDate},
      {36, 1, 2011, NullDate},
      {1, 15, 2011, NullDate},
      {0, 1, 2011, NullDate},
      {1, 0, 2011, NullDate},
      {-1, 1, 2011, NullDate},
      {1, 1, -1980, NullDate},
      {1, 1, 32767, NullDate},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(c.number, EncodeDateWithCurrentYear(c.day, c.month, c.year, 2011))
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(DatesTest, RolledOverDatesEqualTheirCalendarDates) {
  EXPECT_EQ(EncodeDate(2, 3, 2011), EncodeDate(30, 2, 2011));
  EXPECT_EQ(EncodeDate(6, 3, 2012), EncodeDate(35, 14, 2011));
  EXPECT_EQ(EncodeDate(1, 1, 2012), EncodeDate(1, 13, 2011));
  EXPECT_EQ(EncodeDate(1, 2, 2012), EncodeDate(1, 14, 2011));
  EXPECT_EQ(EncodeDate(1, 3, 2011), EncodeDate(29, 2, 2011));  // 2011 is not leap
}

// A two-digit year falls in the century that puts it at most 20 years after the current year: in
// 2011, 31 becomes 2031 but 32 becomes 1932.
TEST(DatesTest, TwoDigitYearWindow) {
  struct Case {
    int16_t year, current, expanded;
  };
  const Case cases[] = {
      {31, 2011, 2031}, {32, 2011, 1932}, {0, 2011, 2000},  {99, 2011, 1999},
      {44, 2024, 2044}, {45, 2024, 1945}, {79, 2059, 2079}, {80, 2059, 1980},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDateWithCurrentYear(15, 6, c.expanded, c.current),
              EncodeDateWithCurrentYear(15, 6, c.year, c.current))
        << c.year << " in " << c.current;
  }
  // Years from 100 up are taken as written (and 100..1919 are outside).
  EXPECT_EQ(NullDate, EncodeDateWithCurrentYear(15, 6, 100, 2011));
  // Year 19 with current year 2099 is 2019 (no wrap into 2119).
  EXPECT_EQ(EncodeDate(15, 6, 2019), EncodeDateWithCurrentYear(15, 6, 19, 2099));
  // The clock-reading form agrees with the explicit one.
  EXPECT_EQ(EncodeDateWithCurrentYear(1, 1, 31, CurrentYear()), EncodeDate(1, 1, 31));
}

TEST(DatesTest, DecodeDate) {
  struct Case {
    TDayNumber number;
    int32_t day, month, year;
  };
  const Case cases[] = {
      {0, 0, 0, 0},         {1, 2, 1, 1920},      {59, 29, 2, 1920},   {21915, 1, 1, 1980},
      {29279, 29, 2, 2000}, {33577, 6, 12, 2011}, {65535, 5, 6, 2099}, {33668, 6, 3, 2012},
  };
  for (const Case& c : cases) {
    // Preset to -1 so that an output left unwritten fails, above all for day 0, whose expected
    // fields are all zero.
    int32_t day = -1, month = -1, year = -1;
    DecodeDate(c.number, day, month, year);
    EXPECT_EQ(c.day, day) << c.number;
    EXPECT_EQ(c.month, month) << c.number;
    EXPECT_EQ(c.year, year) << c.number;
  }
}

// Every day number decodes to a real calendar date that encodes back to it,
// and consecutive numbers are consecutive days.
TEST(DatesTest, EveryDayNumberRoundTrips) {
  // Starts at day 0, 1 January 1920, so number 1 has to decode to 2 January.
  int32_t prevDay = 1, prevMonth = 1, prevYear = 1920;
  for (int32_t n = 1; n <= 65535; ++n) {
    int32_t day, month, year;
    DecodeDate(TDayNumber(n), day, month, year);
    // The month is asserted before it indexes monthLength; a failed ASSERT leaves the test, so no
    // out-of-range element is read.
    ASSERT_GE(month, 1) << n;
    ASSERT_LE(month, 12) << n;
    // Year % 4 is enough here: the one century year from 1920 to 2099 is 2000, which is a leap
    // year.
    const int monthLength[] = {31, (year % 4 == 0) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30,
                               31};
    ASSERT_GE(day, 1) << n;
    ASSERT_LE(day, monthLength[month - 1]) << n;
    const bool nextDay = day == prevDay + 1 && month == prevMonth && year == prevYear;
    const bool nextMonth = day == 1 && month == prevMonth + 1 && year == prevYear;
    const bool nextYear = day == 1 && month == 1 && prevMonth == 12 && year == prevYear + 1;
    ASSERT_TRUE(nextDay || nextMonth || nextYear) << n;
    ASSERT_EQ(TDayNumber(n),
              EncodeDateWithCurrentYear(int16_t(day), int16_t(month), int16_t(year), 2011))
        << n;
    prevDay = day;
    prevMonth = month;
    prevYear = year;
  }
}

// The bool selects a four-digit year; false keeps the year modulo 100. The null date prints as
// zeros in either width, not as 1 January 1920.
TEST(DatesTest, DecodeDateFieldsAndDateText) {
  int16_t day, month, year;
  DecodeDateFields(33577, false, day, month, year);
  EXPECT_EQ(6, day);
  EXPECT_EQ(12, month);
  EXPECT_EQ(11, year);
  DecodeDateFields(29279, false, day, month, year);
  EXPECT_EQ(0, year);  // 2000 mod 100

  EXPECT_EQ("2011.12.06", DateText(33577, true));
  EXPECT_EQ("11.12.06", DateText(33577, false));
  EXPECT_EQ("00.02.29", DateText(29279, false));
  EXPECT_EQ("0000.00.00", DateText(NullDate, true));
  EXPECT_EQ("00.00.00", DateText(NullDate, false));
  EXPECT_EQ("2099.06.05", DateText(65535, true));
}

// Sums outside 0..65535 give NullDate instead of wrapping, even where the offset would overflow
// 32-bit arithmetic. NullDate itself counts as 0, so adding 5 gives 5. DaysBetween is second minus
// first and can be negative.
TEST(DatesTest, DayArithmetic) {
  EXPECT_EQ(NullDate, AddDays(65535, 1));
  EXPECT_EQ(NullDate, AddDays(3, -4));
  EXPECT_EQ(0, AddDays(3, -3));
  EXPECT_EQ(5, AddDays(NullDate, 5));
  EXPECT_EQ(65535, AddDays(65534, 1));
  EXPECT_EQ(NullDate, AddDays(100, INT32_MAX));
  EXPECT_EQ(NullDate, AddDays(100, INT32_MIN));
  EXPECT_EQ(EncodeDate(1, 3, 2012), AddDays(EncodeDate(28, 2, 2012), 2));

  EXPECT_EQ(5, DaysBetween(10, 15));
  EXPECT_EQ(-65535, DaysBetween(65535, 0));
  EXPECT_TRUE(IsNullDate(NullDate));
  EXPECT_FALSE(IsNullDate(1));
}

TEST(DatesTest, StartRegistersTheFormatRefreshAndStopRemovesIt) {
  DatasStart();
  ASSERT_NE(nullptr, CallBackList());
  // Compared as a difference, since earlier callbacks in this process may already have raised the
  // counter.
  const int before = DateFormatRefreshCount();
  CallBackCallAll(CallBackList(), "test");
  EXPECT_EQ(before + 1, DateFormatRefreshCount());

  DatasStop();
  // The list is called again after the stop: an unchanged count shows that the refresh entry is
  // gone.
  CallBackCallAll(CallBackList(), "test");
  EXPECT_EQ(before + 1, DateFormatRefreshCount());
}

}  // namespace
}  // namespace vt
