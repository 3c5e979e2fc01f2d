// Calendar dates (legacy Datas): unsigned 16-bit day numbers since 1920-01-01.
// Day 0 is the null date; invalid dates become the null date, never errors.
// Every fourth year is a leap year (exact within 1920..2099).
#pragma once

#include <cstdint>
#include <string>

namespace vt {

using TDayNumber = uint16_t;
inline constexpr TDayNumber NullDate = 0;

// Raises ERangeError "Range check error: <field> <value>": a date or time
// field that does not fit where it goes.
[[noreturn]] void RaiseRangeError(int32_t value, const char* field);

// Day number of a date. Two-digit years (0..99) fall in the hundred-year window
// ending 20 years after the current year; days up to 35 and months up to 14
// roll over; anything outside 1920..2099-06-05 gives NullDate.
TDayNumber EncodeDate(int16_t day, int16_t month, int16_t year);
// Same, with the current year given (for tests of the two-digit window).
TDayNumber EncodeDateWithCurrentYear(int16_t day, int16_t month, int16_t year, int16_t currentYear);
// All three 0 for NullDate.
void DecodeDate(TDayNumber date, int32_t& day, int32_t& month, int32_t& year);
// As DecodeDate; without `fourDigitYear` the year is reduced to year mod 100.
void DecodeDateFields(TDayNumber date, bool fourDigitYear, int16_t& day, int16_t& month,
                      int16_t& year);
// "YYYY.MM.DD" (or "YY.MM.DD"); NullDate gives "0000.00.00".
std::string DateText(TDayNumber date, bool fourDigitYear);
// Sum, or NullDate when outside 0..65535.
TDayNumber AddDays(TDayNumber date, int32_t days);
inline int32_t DaysBetween(TDayNumber a, TDayNumber b) { return int32_t(b) - int32_t(a); }
inline bool IsNullDate(TDayNumber date) { return date == NullDate; }
int16_t CurrentYear();

// Start-up of the calendar module: registers its date-format refresh callback.
void DatasStart();
void DatasStop();
// How often the date-format refresh callback has run (nothing else reads it).
int DateFormatRefreshCount();

}  // namespace vt
