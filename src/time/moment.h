// Moments (legacy Momento): signed 32-bit seconds since 1980-01-01 00:00:00
// local civil time, every day 86400 seconds. 0 is NullMoment. Text form
// "YYYY/MM/DD-hh:mm:ss".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "time/dates.h"

namespace vt {

using TMoment = int32_t;
using TSeconds = int32_t;
inline constexpr TMoment NullMoment = 0;
inline constexpr TDayNumber MomentEpochDay = 21915;

// "0000/00/00-00:00:00" for 0, "!<value>" for negatives.
std::string MomentToText(TMoment moment);
// MomentToText(moment) appended to `out`, without a text of its own.
void AppendMomentText(std::string& out, TMoment moment);
// The most bytes PutMomentText writes.
inline constexpr size_t kMomentTextMax = 19;
// MomentToText(moment) written at `out` (at most kMomentTextMax bytes), for
// a line put together in a buffer of its own; answers the end.
char* PutMomentText(char* out, TMoment moment);
// The 14 digits YYYYMMDDhhmmss of the moment's fields (all zeros for
// moments at or below 0) written at `out`; answers the end.
char* PutMomentDigits(char* out, TMoment moment);
// The text PutMomentText writes for a positive moment, from its fourteen
// digits (YYYYMMDDhhmmss, as PutMomentDigits writes them): kMomentTextMax bytes.
char* PutMomentTextOfDigits(char* out, const char* digits);
// Six zeros for moments at or below 0.
void DecodeMoment(TMoment moment, int16_t& year, int16_t& month, int16_t& day, int16_t& hour,
                  int16_t& minute, int16_t& second);
// Through EncodeDate: an invalid date gives NullMoment; hours, minutes and
// seconds are not limited. A field outside its 16-bit type raises ERangeError.
TMoment EncodeMoment(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                     int32_t second);
TMoment MomentOfDay(TDayNumber date, uint16_t hour, uint16_t minute, uint16_t second);
TDayNumber DayOfMoment(TMoment moment);

inline TMoment LaterMoment(TMoment a, TMoment b) { return a > b ? a : b; }
inline bool MomentBefore(TMoment a, TMoment b) { return a < b; }
inline bool MomentAfter(TMoment a, TMoment b) { return a > b; }
inline bool MomentNotAfter(TMoment a, TMoment b) { return a <= b; }
inline bool MomentNotBefore(TMoment a, TMoment b) { return a >= b; }
inline TSeconds SecondsOfMoment(TMoment moment) { return moment; }
inline TMoment MomentFromSeconds(TSeconds seconds) { return seconds; }
// The caller keeps the sum within 32 bits (computed with wrap-around).
inline TMoment AddSeconds(TMoment moment, TSeconds seconds) {
  return TMoment(uint32_t(moment) + uint32_t(seconds));
}

// Start-up step of the time module (nothing to prepare: the texts are built
// without a cache).
void MomentoStart();

}  // namespace vt
