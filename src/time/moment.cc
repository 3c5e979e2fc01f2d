#include "time/moment.h"

#include "runtime/failure.h"
#include "runtime/format.h"

namespace vt {

namespace {

constexpr int32_t kSecondsPerDay = 86400;
constexpr const char* kNullMomentText = "0000/00/00-00:00:00";

// One-entry cache of MomentToText: report lines print the same moment often
// several times in a row. Holds only positive moments (0 means empty). A
// cache of a pure function, so process-wide does no harm; one thread uses it.
TMoment cachedMoment = 0;
std::string cachedText;

void CheckRange(int32_t value, int32_t low, int32_t high, const char* field) {
  if (value < low || value > high) {
    throw ERangeError(std::string("Range check error: ") + field + " " + IntText(value));
  }
}

}  // namespace

std::string MomentToText(TMoment moment) {
  if (moment == NullMoment) return kNullMomentText;
  if (moment == cachedMoment) return cachedText;
  if (moment < 0) {
    std::string text = "!";
    text += IntText(moment);
    return text;
  }

  int16_t year, month, day, hour, minute, second;
  DecodeMoment(moment, year, month, day, hour, minute, second);
  std::string text = ZeroPadded(year, 4);
  text += '/';
  text += TwoDigits(uint16_t(month));
  text += '/';
  text += TwoDigits(uint16_t(day));
  text += '-';
  text += TwoDigits(uint16_t(hour));
  text += ':';
  text += TwoDigits(uint16_t(minute));
  text += ':';
  text += TwoDigits(uint16_t(second));
  cachedMoment = moment;
  cachedText = text;
  return text;
}

void DecodeMoment(TMoment moment, int16_t& year, int16_t& month, int16_t& day,
                  int16_t& hour, int16_t& minute, int16_t& second) {
  if (moment <= 0) {
    year = month = day = hour = minute = second = 0;
    return;
  }
  const TDayNumber date = AddDays(MomentEpochDay, moment / kSecondsPerDay);
  const int32_t ofDay = moment - (int32_t(date) - MomentEpochDay) * kSecondsPerDay;
  hour = int16_t(ofDay / 3600);
  minute = int16_t((ofDay % 3600) / 60);
  second = int16_t(ofDay % 60);
  // The date fields are narrowed (and range-checked) by DecodeDateFields.
  DecodeDateFields(date, true, day, month, year);
}

TMoment EncodeMoment(int32_t year, int32_t month, int32_t day, int32_t hour,
                     int32_t minute, int32_t second) {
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

void MomentoStart() {
  cachedMoment = 0;
  cachedText.clear();
}

}  // namespace vt
