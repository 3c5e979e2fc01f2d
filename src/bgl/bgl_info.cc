#include "bgl/bgl_info.h"

#include <bit>
#include <cstring>

#include "bgl/countries.h"
#include "bgl/little_endian.h"
#include "runtime/format.h"
#include "runtime/run_log.h"
#include "time/dates.h"

namespace vt {

static_assert(TBglInfo::kSize == 32);

namespace {

constexpr char kLetters[kLetterCount + 1] = "LGENTXM";

// Base-36 value of one character; any other character counts as 0.
int Base36Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 0;
}

}  // namespace

void Encode(const TBglInfo& info, uint8_t* out) {
  out[0] = info.kind;
  out[1] = info.complete;
  PutI32(out + 2, info.moment);
  out[6] = info.country;
  out[7] = info.letter;
  PutU16(out + 8, info.reserved8);
  PutU16(out + 10, info.reserved10);
  out[12] = info.tddNumber;
  for (size_t i = 0; i < info.reserved13.size(); ++i) out[13 + i] = info.reserved13[i];
}

TBglInfo DecodeBglInfo(const uint8_t* in) {
  TBglInfo info;
  info.kind = in[0];
  info.complete = in[1];
  info.moment = GetI32(in + 2);
  info.country = in[6];
  info.letter = in[7];
  info.reserved8 = GetU16(in + 8);
  info.reserved10 = GetU16(in + 10);
  info.tddNumber = in[12];
  for (size_t i = 0; i < info.reserved13.size(); ++i) info.reserved13[i] = in[13 + i];
  return info;
}

char LetterOfCode(uint8_t code) { return code < kLetterCount ? kLetters[code] : '?'; }

bool LetterCodeOf(char letter, uint8_t& code) {
  for (int i = 0; i < kLetterCount; ++i) {
    if (kLetters[i] == letter) {
      code = uint8_t(i);
      return true;
    }
  }
  return false;
}

namespace {

// Letter codes by byte, either case; kNoLetter for any other byte.
constexpr uint8_t kNoLetter = 0xFF;
struct TLetterCodes {
  uint8_t codes[256];
  constexpr TLetterCodes() : codes() {
    for (uint8_t& code : codes) code = kNoLetter;
    for (int i = 0; i < kLetterCount; ++i) {
      codes[uint8_t(kLetters[i])] = uint8_t(i);
      codes[uint8_t(kLetters[i] - 'A' + 'a')] = uint8_t(i);
    }
  }
};
constexpr TLetterCodes kLetterCodes;

constexpr uint8_t kDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }

// The values of the four pairs of decimal digits at `text` (eight digits,
// checked before), in one word where the bytes lie in the order read: each
// byte's digit times ten plus the next byte's, in every other byte.
void PairValues(const char* text, int32_t* values) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t word;
    std::memcpy(&word, text, 8);
    word -= 0x3030303030303030u;
    word = word * 10 + (word >> 8);  // no byte carries: at most 9 * 10 + 9
    for (int i = 0; i < 4; ++i) values[i] = int32_t((word >> (16 * i)) & 0xFF);
  } else {
    for (int i = 0; i < 4; ++i) values[i] = (text[2 * i] - '0') * 10 + (text[2 * i + 1] - '0');
  }
}

// The standard name (three letters of the table, "4", fourteen digits, a
// letter of the table, ".BGL", in either case) read in one pass: what
// ParseBglInfo's steps give for it, and whether its first 19 characters are
// BglInfoText(info, false) (`nameIsText`). False, with `info` untouched, for
// any other name, which takes the steps.
bool ParseStandardName(std::string_view name, TBglInfo& info, bool& nameIsText) {
  constexpr size_t kBase = 19;
  if (name.size() != kBase + 1 + kBglExtension.size()) return false;
  const char* const text = name.data();
  // Setting bit 5 folds exactly the two cases of a letter.
  if (text[kBase] != '.' || text[3] != '4' || (text[kBase + 1] | 0x20) != 'b' ||
      (text[kBase + 2] | 0x20) != 'g' || (text[kBase + 3] | 0x20) != 'l') {
    return false;
  }
  const uint8_t letter = kLetterCodes.codes[uint8_t(text[18])];
  if (letter == kNoLetter) return false;
  // The fourteen digits read straight into the fields.
  if (!AreMomentDigits(text + 4)) return false;
  int32_t pairs[8];  // the values of the digit pairs at 4, 6, ..., 16 (and 10 twice)
  PairValues(text + 4, pairs);
  PairValues(text + 10, pairs + 4);
  const int32_t year = pairs[0] * 100 + pairs[1];
  const int32_t month = pairs[2], day = pairs[3], hour = pairs[5], minute = pairs[6],
                second = pairs[7];
  uint8_t country = 0;
  const int ofLetters = CountryOfThreeLetters(text);
  if (ofLetters >= 0) {
    country = uint8_t(ofLetters);
  } else if (ofLetters == kNoCountryOfLetters ||
             name.substr(0, 3).find('.') != std::string_view::npos ||  // read by the first "."
             !CountryFromText(name.substr(0, 3), country)) {
    return false;
  }
  info = TBglInfo{};
  info.kind = kBglKind;
  info.country = country;
  info.tddNumber = kStandardTdd;
  info.letter = letter;
  // EncodeMoment without its range checks: every field has at most four
  // digits, inside the ranges it checks.
  info.moment = MomentOfDay(EncodeDate(int16_t(day), int16_t(month), int16_t(year)), uint16_t(hour),
                            uint16_t(minute), uint16_t(second));
  info.complete = 1;
  // The text of the moment is these digits when no field was carried over
  // (a two-digit year takes a century, an hour past 23 moves into the next
  // day, a day past the month's end into the next month), and the names's
  // letters are the upper-case ones the text writes.
  const bool leapFebruary = month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  nameIsText = ofLetters >= 0 && IsUpperAscii(text[0]) && IsUpperAscii(text[1]) &&
               IsUpperAscii(text[2]) && IsUpperAscii(text[18]) && info.moment > 0 && year >= 100 &&
               month >= 1 && month <= 12 && day >= 1 &&
               day <= kDaysInMonth[month] + (leapFebruary ? 1 : 0) && hour <= 23 && minute <= 59 &&
               second <= 59;
  return true;
}

}  // namespace

bool AreMomentDigits(const char* text) {
  // Eight bytes at a time (the two words overlap by two): a byte is a digit
  // when its high half is 3 and adding 6 keeps it so.
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0u, kThrees = 0x3030303030303030u;
  constexpr uint64_t kSixes = 0x0606060606060606u;
  uint64_t words[2];
  std::memcpy(&words[0], text, 8);
  std::memcpy(&words[1], text + 6, 8);
  for (const uint64_t word : words) {
    if ((word & kHigh) != kThrees || ((word + kSixes) & kHigh) != kThrees) return false;
  }
  return true;
}

int32_t ParseBglInfo(std::string_view name, TBglInfo& info) {
  bool nameIsText = false;
  return ParseBglInfo(name, info, nameIsText);
}

int32_t ParseBglInfo(std::string_view name, TBglInfo& info, bool& nameIsText) {
  nameIsText = false;
  if (ParseStandardName(name, info, nameIsText)) return kBglNameOk;
  info = TBglInfo{};
  // Upper-cased on the stack: every listed name comes here.
  char shortName[32];
  std::string longName;
  std::string_view upper;
  if (name.size() <= sizeof(shortName)) {
    for (size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      shortName[i] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    }
    upper = std::string_view(shortName, name.size());
  } else {
    longName = UpperCase(name);
    upper = longName;
  }
  const size_t dot = upper.find('.');
  if (dot == std::string_view::npos || upper.substr(dot + 1) != kBglExtension) {
    return kBglNameBadExtension;
  }
  info.kind = kBglKind;
  const std::string_view base = upper.substr(0, dot);

  if (!CountryFromText(base.substr(0, 3), info.country)) return kBglNameBadCountry;

  if (base.size() == 18) return kBglNameNoTddDigit;
  if (base.size() != 19) return kBglNameBadLength;
  info.tddNumber = uint8_t(Base36Digit(base[3]));
  if (info.tddNumber != kStandardTdd) {
    // The log keeps the name as listed, whatever its bytes.
    LogLine("VARAZ.TBV2 fv4:" + IntText(info.tddNumber) + " " + std::string(base));
    return kBglNameTddNotStandard;
  }

  if (!LetterCodeOf(base[18], info.letter)) return kBglNameBadLetter;

  struct Field {
    size_t position;  // from 0
    size_t width;
    int32_t failure;
  };
  static constexpr Field kFields[6] = {
      {4, 4, kBglNameBadYear},  {8, 2, kBglNameBadMonth},   {10, 2, kBglNameBadDay},
      {12, 2, kBglNameBadHour}, {14, 2, kBglNameBadMinute}, {16, 2, kBglNameBadSecond},
  };
  int32_t values[6] = {};
  for (int i = 0; i < 6; ++i) {
    const std::string_view field = base.substr(kFields[i].position, kFields[i].width);
    // Decimal digits only, as in every standard name: their value, as
    // TextToInt would read them; anything else goes through TextToInt.
    int32_t value = 0;
    bool digits = true;
    for (const char c : field) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (digits) {
      values[i] = value;
    } else if (!TextToInt(field, values[i])) {
      return kFields[i].failure;
    }
    // A negative hour, minute or second ("-1") has no moment: EncodeMoment
    // would raise a range failure and stop the run, so it is a bad field.
    if (i >= 3 && values[i] < 0) return kFields[i].failure;
  }
  // At most four characters each, so every value fits EncodeMoment's 16-bit
  // fields; an invalid date gives NullMoment, which is not an error here.
  info.moment = EncodeMoment(values[0], values[1], values[2], values[3], values[4], values[5]);
  info.complete = 1;
  return kBglNameOk;
}

std::string BglInfoText(const TBglInfo& info, bool withExtension) {
  std::string text;
  AppendBglInfoText(text, info, withExtension);
  return text;
}

void AppendBglInfoText(std::string& out, const TBglInfo& info, bool withExtension) {
  char text[kBglInfoTextMax];
  out.append(text, size_t(PutBglInfoText(text, info, withExtension) - text));
}

char* PutBglInfoText(char* out, const TBglInfo& info, bool withExtension) {
  out = PutCountryText(out, info.country, 0);  // three characters in form 0
  // '4', then YYYYMMDDhhmmss (all zeros for NullMoment).
  *out++ = '4';
  out = PutMomentDigits(out, info.moment);
  *out++ = LetterOfCode(info.letter);
  if (withExtension) {
    *out++ = '.';
    for (const char c : kBglExtension) *out++ = c;
  }
  return out;
}

}  // namespace vt
