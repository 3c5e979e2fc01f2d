#include "time/moment.h"

#include <cstring>

#include "runtime/failure.h"
#include "runtime/format.h"

namespace vt {

namespace {

constexpr int32_t kSecondsPerDay = 86400;
constexpr const char* kNullMomentText = "0000/00/00-00:00:00";

// "00" to "99", each pair at twice its value.
constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two digits of 0..99 at `out`.
inline void PutTwoDigits(char* out, int value) { std::memcpy(out, kTwoDigits + 2 * value, 2); }

// Inline: every name read comes here with six fields in range.
inline void CheckRange(int32_t value, int32_t low, int32_t high, const char* field) {
  if (value < low || value > high) RaiseRangeError(value, field);
}

}  // namespace

std::string MomentToText(TMoment moment) {
  std::string text;
  AppendMomentText(text, moment);
  return text;
}

void AppendMomentText(std::string& out, TMoment moment) {
  char text[kMomentTextMax];
  out.append(text, size_t(PutMomentText(text, moment) - text));
}

char* PutMomentText(char* out, TMoment moment) {
  if (moment == NullMoment) {
    std::memcpy(out, kNullMomentText, kMomentTextMax);
    return out + kMomentTextMax;
  }
  if (moment < 0) {
    const std::string value = IntText(moment);  // at most 11 characters
    *out = '!';
    std::memcpy(out + 1, value.data(), value.size());
    return out + 1 + value.size();
  }
  // The last text of each thread: a chain's files mostly start where the
  // one before ended, so every other moment is the one just written.
  constexpr size_t kLength = kMomentTextMax;  // YYYY/MM/DD-hh:mm:ss
  thread_local TMoment lastMoment = NullMoment;
  thread_local char lastText[kLength];
  if (moment != lastMoment) {
    // The digits of a file's end were mostly just written for its name.
    char digits[14];
    PutMomentDigits(digits, moment);
    PutMomentTextOfDigits(lastText, digits);
    lastMoment = moment;
  }
  std::memcpy(out, lastText, kLength);
  return out + kLength;
}

char* PutMomentTextOfDigits(char* text, const char* digits) {
  std::memcpy(text, digits, 4);
  text[4] = '/';
  std::memcpy(text + 5, digits + 4, 2);
  text[7] = '/';
  std::memcpy(text + 8, digits + 6, 2);
  text[10] = '-';
  std::memcpy(text + 11, digits + 8, 2);
  text[13] = ':';
  std::memcpy(text + 14, digits + 10, 2);
  text[16] = ':';
  std::memcpy(text + 17, digits + 12, 2);
  return text + kMomentTextMax;
}

char* PutMomentDigits(char* out, TMoment moment) {
  constexpr size_t kLength = 14;
  if (moment <= 0) {
    std::memset(out, '0', kLength);
    return out + kLength;
  }
  // The last digits of each thread: a file's name and the end of its span
  // on the console are the same moment.
  thread_local TMoment lastMoment = NullMoment;
  thread_local char last[kLength];
  if (moment != lastMoment) {
    int16_t year, month, day, hour, minute, second;
    DecodeMoment(moment, year, month, day, hour, minute, second);
    // A positive 32-bit moment lies between 1980 and 2048: four digits;
    // the other fields have two.
    PutTwoDigits(last, year / 100);
    PutTwoDigits(last + 2, year % 100);
    PutTwoDigits(last + 4, month);
    PutTwoDigits(last + 6, day);
    PutTwoDigits(last + 8, hour);
    PutTwoDigits(last + 10, minute);
    PutTwoDigits(last + 12, second);
    lastMoment = moment;
  }
  std::memcpy(out, last, kLength);
  return out + kLength;
}

void DecodeMoment(TMoment moment, int16_t& year, int16_t& month, int16_t& day, int16_t& hour,
                  int16_t& minute, int16_t& second) {
  if (moment <= 0) {
    year = month = day = hour = minute = second = 0;
    return;
  }
  // The last moment of each thread: a file's name and the end of its span
  // on the console are the same moment.
  thread_local TMoment lastMoment = NullMoment;
  thread_local int16_t last[6] = {};
  if (moment != lastMoment) {
    const TDayNumber date = AddDays(MomentEpochDay, moment / kSecondsPerDay);
    const int32_t ofDay = moment - (int32_t(date) - MomentEpochDay) * kSecondsPerDay;
    last[3] = int16_t(ofDay / 3600);
    last[4] = int16_t((ofDay % 3600) / 60);
    last[5] = int16_t(ofDay % 60);
    // The date fields are narrowed (and range-checked) by DecodeDateFields.
    DecodeDateFields(date, true, last[2], last[1], last[0]);
    lastMoment = moment;
  }
  year = last[0];
  month = last[1];
  day = last[2];
  hour = last[3];
  minute = last[4];
  second = last[5];
}

TMoment EncodeMoment(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                     int32_t second) {
  CheckRange(year, INT16_MIN, INT16_MAX, "year");
  CheckRange(month, INT16_MIN, INT16_MAX, "month");
  CheckRange(day, INT16_MIN, INT16_MAX, "day");
  CheckRange(hour, 0, UINT16_MAX, "hour");
  CheckRange(minute, 0, UINT16_MAX, "minute");
  CheckRange(second, 0, UINT16_MAX, "second");
  const TDayNumber date = EncodeDate(int16_t(day), int16_t(month), int16_t(year));
  return MomentOfDay(date, uint16_t(hour), uint16_t(minute), uint16_t(second));
}

TMoment MomentOfDay(TDayNumber date, uint16_t hour, uint16_t minute, uint16_t second) {
  if (date == NullDate) return NullMoment;
  // Days after 2048-01-19 do not fit 32 bits; they have no moment rather
  // than a wrapped, negative one.
  const int64_t moment = int64_t(int32_t(date) - MomentEpochDay) * kSecondsPerDay +
                         int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
  if (moment > INT32_MAX) return NullMoment;
  return TMoment(moment);
}

TDayNumber DayOfMoment(TMoment moment) {
  if (moment <= 0) return NullDate;
  return AddDays(MomentEpochDay, moment / kSecondsPerDay);
}

void MomentoStart() {}

}  // namespace vt
