/*
 * Turns entries, chain keys and times into the texts the outputs show, and reads ISO times back
 * into Unix seconds. A moment is decoded into civil fields, given the zone's offset by a round
 * trip through the platform's clock functions, then formatted. MomentUnixSeconds parses that same
 * text again, so the number and the printed time agree. The offsets found are kept between calls
 * in a map that has no lock, so calls must not overlap in time.
 */
#include "outputs/run_text.h"

#include <unordered_map>

#include "bgl/bgl_info.h"
#include "bgl/bgl_layout.h"
#include "bgl/countries.h"
#include "runtime/format.h"
#include "time/moment.h"

namespace vt {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts the year from March, so a leap day falls at the year's end and shifts no later month.
  // 1970-01-01 becomes year 1969, era 4, day 306 of its year, and the result is 0.
  y -= m <= 2;
  // Integer division truncates toward zero; the -399 makes negative years round down, so yoe stays
  // within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string ListedName(const TRunRecord& record, int32_t i) {
  return std::string(record.catalogue.FileName(record.catalogue.entries[size_t(i)]));
}

std::string ChainText(const TChainKey& key) {
  return CountryText(key.country, 1) + " EX_TDD:" + IntText(key.tdd) + " " +
         std::string(1, LetterOfCode(key.letter));
}

bool HasHeader(const TBglEntry& entry) { return entry.sob.magic == kSobMagic; }

TMoment EntryStart(const TBglEntry& entry) {
  return HasHeader(entry) ? entry.sob.start : entry.name.info.moment;
}

std::string LocalTimeText(const platform::LocalTime& t) {
  // The sign is printed on its own, so hours and minutes come from the absolute value: -12600
  // gives "-03:30".
  const int offset = t.utcOffsetSeconds < 0 ? -t.utcOffsetSeconds : t.utcOffsetSeconds;
  return ZeroPadded(t.year, 4) + "-" + ZeroPadded(t.month, 2) + "-" + ZeroPadded(t.day, 2) + "T" +
         ZeroPadded(t.hour, 2) + ":" + ZeroPadded(t.minute, 2) + ":" + ZeroPadded(t.second, 2) +
         (t.utcOffsetSeconds < 0 ? "-" : "+") + ZeroPadded(offset / 3600, 2) + ":" +
         ZeroPadded(offset / 60 % 60, 2);
}

std::string MomentIsoText(TMoment moment) {
  int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  DecodeMoment(moment, year, month, day, hour, minute, second);
  platform::LocalTime local;
  local.year = year, local.month = month, local.day = day;
  local.hour = hour, local.minute = minute, local.second = second;
  // The zone's offset changes at most a few times a year, on the hour: one
  // look-up per hour of moments.
  static std::unordered_map<int64_t, int> offsetOfHour;
  const int64_t hourKey = int64_t(SecondsOfMoment(moment)) / 3600;
  auto found = offsetOfHour.find(hourKey);
  if (found == offsetOfHour.end()) {
    const int offset = platform::UnixToLocal(platform::LocalToUnix(local)).utcOffsetSeconds;
    found = offsetOfHour.emplace(hourKey, offset).first;
  }
  local.utcOffsetSeconds = found->second;
  return LocalTimeText(local);
}

std::string DurationText(int64_t seconds) {
  if (seconds <= 0) return "0s";
  const int64_t units[] = {86400, 3600, 60, 1};
  const char* names[] = {"d", "h", "m", "s"};
  std::string text;
  for (int k = 0; k < 4; ++k) {
    const int64_t n = seconds / units[k];
    seconds %= units[k];
    // Skips a zero unit wherever it stands: 86460 gives "1d 1m".
    if (n == 0) continue;
    if (!text.empty()) text += ' ';
    text += std::to_string(n) + names[k];
  }
  return text;
}

namespace {

// Returns -1 at the first character that is not a digit. The caller must have checked that at +
// length lies inside the text.
int64_t DigitsValue(std::string_view t, size_t at, size_t length) {
  int64_t value = 0;
  for (size_t k = at; k < at + length; ++k) {
    if (t[k] < '0' || t[k] > '9') return -1;
    value = value * 10 + (t[k] - '0');
  }
  return value;
}

}  // namespace

bool IsoDateTimeFields(std::string_view t, int64_t fields[6]) {
  if (t.size() < 19) return false;
  const size_t at[] = {0, 5, 8, 11, 14, 17};
  for (int k = 0; k < 6; ++k) {
    fields[k] = DigitsValue(t, at[k], k == 0 ? 4 : 2);
    if (fields[k] < 0) return false;
  }
  return true;
}

int64_t IsoTextUnixSeconds(std::string_view t) {
  int64_t f[6];
  if (t.size() != 25 || !IsoDateTimeFields(t, f)) return -1;
  const int64_t offsetHours = DigitsValue(t, 20, 2), offsetMinutes = DigitsValue(t, 23, 2);
  if (offsetHours < 0 || offsetMinutes < 0) return -1;
  if (t[19] != '+' && t[19] != '-') return -1;
  // A "+" offset is ahead of UTC, so it is subtracted below: 2011-12-06T23:59:59+01:00 is 15314
  // days plus 86399 seconds, less 3600, which is 1323212399.
  const int64_t offset = (offsetHours * 3600 + offsetMinutes * 60) * (t[19] == '-' ? -1 : 1);
  return DaysFromCivil(f[0], f[1], f[2]) * 86400 + f[3] * 3600 + f[4] * 60 + f[5] - offset;
}

int64_t MomentUnixSeconds(TMoment moment) { return IsoTextUnixSeconds(MomentIsoText(moment)); }

}  // namespace vt
