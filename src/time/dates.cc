#include "time/dates.h"

#include "platform/platform.h"
#include "runtime/failure.h"
#include "runtime/format.h"
#include "runtime/lifecycle.h"

namespace vt {

namespace {

constexpr int32_t kLastDayNumber = 65535;  // 2099-06-05
constexpr int32_t kFirstYear = 1920;
constexpr int32_t kLastYear = 2099;
// Days and months beyond the calendar's own limits that still roll over.
constexpr int32_t kMaxDayOfMonth = 35;
constexpr int32_t kMaxMonth = 14;
// Day number of 1920-01-01 in the March-based count of step 4 below.
constexpr int32_t kDayZeroOffset = 701221;

// Inline: every moment shown comes here with fields in range.
inline int16_t NarrowTo16(int32_t value, const char* field) {
  if (value < INT16_MIN || value > INT16_MAX) RaiseRangeError(value, field);
  return int16_t(value);
}

// Refresh of the short date format after a locale reload. No output of the
// program depends on the platform's date format, so it only counts the reloads;
// process-wide as the locale it follows (a callback takes no arguments).
int dateFormatRefreshes = 0;
void RefreshDateFormat() { ++dateFormatRefreshes; }

}  // namespace

void RaiseRangeError(int32_t value, const char* field) {
  throw ERangeError(std::string("Range check error: ") + field + " " + IntText(value));
}

TDayNumber EncodeDate(int16_t day, int16_t month, int16_t year) {
  // The clock is read only when a two-digit year needs the window.
  const int16_t current = (year >= 0 && year < 100) ? CurrentYear() : 0;
  return EncodeDateWithCurrentYear(day, month, year, current);
}

TDayNumber EncodeDateWithCurrentYear(int16_t day, int16_t month, int16_t year,
                                     int16_t currentYear) {
  int32_t d = day, m = month, y = year;
  if (y < 0) {
    y = 0;
  } else if (y < 100) {
    y += (currentYear / 100) * 100;
    if (y > currentYear + 20) y -= 100;
  }
  if (d < 1 || d > kMaxDayOfMonth || m < 1 || m > kMaxMonth || y < kFirstYear || y > kLastYear) {
    return NullDate;
  }
  // Count from March so that the leap day ends the year.
  if (m > 2) {
    m -= 3;
  } else {
    m += 9;
    y -= 1;
  }
  // y is positive here, so / is the floor the formula needs.
  const int32_t g = (m * 153 + 2) / 5 + (y * 1461) / 4 + d - kDayZeroOffset;
  if (g < 0 || g > kLastDayNumber) return NullDate;
  return TDayNumber(g);
}

void DecodeDate(TDayNumber date, int32_t& day, int32_t& month, int32_t& year) {
  if (date == NullDate) {
    day = month = year = 0;
    return;
  }
  const int32_t b = int32_t(date) * 4 + 28983;
  year = b / 1461 + 1900;
  const int32_t c = ((b % 1461) / 4) * 5 + 2;
  month = c / 153;
  day = (c % 153) / 5 + 1;
  if (month >= 10) {
    month -= 9;
    year += 1;
  } else {
    month += 3;
  }
}

void DecodeDateFields(TDayNumber date, bool fourDigitYear, int16_t& day, int16_t& month,
                      int16_t& year) {
  int32_t d, m, y;
  DecodeDate(date, d, m, y);
  day = NarrowTo16(d, "day");
  month = NarrowTo16(m, "month");
  year = NarrowTo16(fourDigitYear ? y : y % 100, "year");
}

std::string DateText(TDayNumber date, bool fourDigitYear) {
  int16_t day, month, year;
  DecodeDateFields(date, fourDigitYear, day, month, year);
  return ZeroPadded(year, fourDigitYear ? 4 : 2) + "." + ZeroPadded(month, 2) + "." +
         ZeroPadded(day, 2);
}

TDayNumber AddDays(TDayNumber date, int32_t days) {
  // 64-bit so that a huge count cannot wrap back into range.
  const int64_t sum = int64_t(date) + days;
  if (sum < 0 || sum > kLastDayNumber) return NullDate;
  return TDayNumber(sum);
}

int16_t CurrentYear() { return int16_t(platform::Now().year); }

void DatasStart() {
  EnsureCallBackList();
  CallBackAdd(CallBackList(), &RefreshDateFormat, "D.EDFW");
}

void DatasStop() { CallBackRemove(CallBackList(), &RefreshDateFormat); }

int DateFormatRefreshCount() { return dateFormatRefreshes; }

}  // namespace vt
