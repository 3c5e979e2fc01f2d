#include "bgl/bgl_name.h"

#include <cstring>

#include "bgl/countries.h"
#include "runtime/format.h"
#include "time/dates.h"

namespace vt {

namespace {

constexpr const char* kTddTexts[16] = {"St", "nn", "ME", "Fd", "ET", "CU", "TP", "07",
                                       "08", "09", "10", "11", "12", "13", "14", "15"};

// Ranks by letter code (L G E N T X M); the higher rank sorts first.
constexpr int kLetterRanks[kLetterCount] = {8, 9, 7, 6, 5, 0, 4};

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// ParseBglInfo of `name` (at least 4 characters) with the standard TDD digit
// "4" put in after the country (`insert`, an 18-character base name) or in
// place of the digit there; on the stack for any name a listing gives.
int32_t ParseWithStandardDigit(std::string_view name, bool insert, TBglInfo& info) {
  char shortName[64];
  std::string longName;
  char* standard = shortName;
  const size_t length = name.size() + (insert ? 1 : 0);
  if (length > sizeof(shortName)) {
    longName.resize(length);
    standard = longName.data();
  }
  std::memcpy(standard, name.data(), 3);
  standard[3] = '4';
  const size_t rest = insert ? 3 : 4;
  std::memcpy(standard + 4, name.data() + rest, name.size() - rest);
  return ParseBglInfo(std::string_view(standard, length), info);
}

}  // namespace

void Encode(const TChainKey& key, uint8_t* out) {
  out[0] = key.country;
  out[1] = key.letter;
  out[2] = key.tdd;
}

TChainKey DecodeChainKey(const uint8_t* in) { return TChainKey{in[0], in[1], in[2]}; }

int32_t ParseBglName(std::string_view name, TBglName& out) {
  bool listedIsText = false;
  return ParseBglName(name, out, listedIsText);
}

int32_t ParseBglName(std::string_view name, TBglName& out, bool& listedIsText) {
  out = TBglName{};
  listedIsText = false;
  // Mostly a standard name: read into its place at once. Its text is the
  // info's (tddGiven 0), so what the info's parse tells holds for it.
  const int32_t first = ParseBglInfo(name, out.info, listedIsText);
  if (first == kBglNameOk) {
    out.tddGiven = 0;
    out.tdd = kStandardTdd;
    return first;
  }
  out.info = TBglInfo{};  // what the failed read left
  TBglInfo info;
  int32_t code = first;
  if (first == kBglNameNoTddDigit) {
    out.tddGiven = 1;
    out.tdd = 0;
    code = ParseWithStandardDigit(name, true, info);
  } else if (first == kBglNameTddNotStandard && IsDecimalDigit(name[3])) {
    out.tddGiven = 1;
    out.tdd = uint8_t(name[3] - '0');
    code = ParseWithStandardDigit(name, false, info);
  }
  if (code == kBglNameOk) out.info = info;
  return code;
}

std::string BglNameText(const TBglName& name, bool withExtension) {
  std::string text;
  AppendBglNameText(text, name, withExtension);
  return text;
}

void AppendBglNameText(std::string& out, const TBglName& name, bool withExtension) {
  char text[kBglInfoTextMax];
  out.append(text, size_t(PutBglNameText(text, name, withExtension) - text));
}

char* PutBglNameText(char* out, const TBglName& name, bool withExtension) {
  char* const start = out;
  char* end = PutBglInfoText(out, NameToInfo(name, false), withExtension);
  if (name.tddGiven == 1 && name.tdd != kStandardTdd && name.info.kind == kBglKind &&
      end - start > 4) {
    if (name.tdd == 0) {
      std::memmove(start + 3, start + 4, size_t(end - start - 4));
      --end;
    } else if (name.tdd < 36) {
      start[3] = IntToBase36(name.tdd, 1)[0];
    }
  }
  return end;
}

bool ListedNameIsText(std::string_view listed, const TBglName& name) {
  if (listed.size() < kListedTextLength || name.tddGiven != 0 || name.info.kind != kBglKind ||
      name.info.moment <= 0) {
    return false;  // a moment of 0 or less is written as zeros or "!..."
  }
  if (!IsCountryForm0Text(listed.data(), name.info.country) || listed[3] != '4' ||
      listed[18] != LetterOfCode(name.info.letter)) {
    return false;
  }
  // The moment was read from these digits; they are its text when no field
  // was carried over: a two-digit year takes a century, an hour past 23
  // moves into the next day, a day past the month's end into the next month.
  if (!AreMomentDigits(listed.data() + 4)) return false;
  const auto pair = [&listed](size_t at) {
    return int32_t(listed[at] - '0') * 10 + int32_t(listed[at + 1] - '0');
  };
  const int32_t year = pair(4) * 100 + pair(6);
  const int32_t month = pair(8), day = pair(10);
  if (year < 100 || month < 1 || month > 12 || day < 1 || pair(12) > 23 || pair(14) > 59 ||
      pair(16) > 59) {
    return false;
  }
  if (day <= 28) return true;
  const TDayNumber date = EncodeDate(int16_t(day), int16_t(month), int16_t(year));
  const TDayNumber nextMonth = month == 12 ? EncodeDate(1, 1, int16_t(year + 1))
                                           : EncodeDate(1, int16_t(month + 1), int16_t(year));
  return date != NullDate && nextMonth != NullDate && date < nextMonth;
}

TBglInfo NameToInfo(const TBglName& name, bool withTdd) {
  TBglInfo info = name.info;
  info.tddNumber = (withTdd && name.tddGiven == 1) ? name.tdd : kStandardTdd;
  return info;
}

TBglName InfoToName(const TBglInfo& info) {
  TBglName name;
  // The copied info keeps the header's own tddNumber, unlike one read from a name, so compare
  // through NameToInfo.
  name.info = info;
  name.tddGiven = info.tddNumber != kStandardTdd ? 1 : 0;
  name.tdd = info.tddNumber;
  return name;
}

TChainKey ChainKeyOf(const TBglName& name) {
  return TChainKey{name.info.country, name.info.letter, name.tdd};
}

bool ChainKeysEqual(const TChainKey& a, const TChainKey& b) { return a == b; }

std::string ChainKeyText(const TChainKey& key) {
  return CountryText(key.country, 0) + IntToBase36(key.tdd, 1) + LetterOfCode(key.letter);
}

std::string TddText(uint8_t tdd) {
  if (tdd < 16) return kTddTexts[tdd];
  return ZeroPadded(tdd, 2);
}

bool InfoEqual(const TBglInfo& a, const TBglInfo& b) { return a == b; }

bool SameIdentity(const TBglName& fromName, const TBglName& fromHeader) {
  if (fromName.tddGiven != fromHeader.tddGiven) return false;
  if (fromName.tddGiven == 1 && fromName.tdd != fromHeader.tdd) return false;
  // InfoEqual of both with tddNumber 4, field by field with no copies:
  // every file's name meets its header here.
  const TBglInfo& a = fromName.info;
  const TBglInfo& b = fromHeader.info;
  return a.kind == b.kind && a.complete == b.complete && a.moment == b.moment &&
         a.country == b.country && a.letter == b.letter && a.reserved8 == b.reserved8 &&
         a.reserved10 == b.reserved10 && a.reserved13 == b.reserved13;
}

int LetterRank(uint8_t letterCode) {
  // Codes outside the table (possible only from a header) rank below every
  // letter and apart from each other, so the order stays strict.
  return letterCode < kLetterCount ? kLetterRanks[letterCode] : -1 - int(letterCode);
}

bool ChainPrecedes(const TBglName& a, const TBglName& b) {
  const uint8_t ca = a.info.country;
  const uint8_t cb = b.info.country;
  // Code 9 would otherwise sort between 8 and 10. When both countries are unknown, neither test
  // fires and the later fields decide.
  if (ca == kUnknownCountry && cb != kUnknownCountry) return true;
  if (cb == kUnknownCountry && ca != kUnknownCountry) return false;
  if (ca != cb) return ca < cb;
  if (a.tdd != b.tdd) return a.tdd < b.tdd;
  if (a.info.letter != b.info.letter) {
    return LetterRank(a.info.letter) > LetterRank(b.info.letter);
  }
  return MomentBefore(a.info.moment, b.info.moment);
}

uint64_t ChainOrderKey(const TBglName& name) {
  const uint8_t country = name.info.country;
  // Country 9 first, then by code: 0 for 9, code + 1 for the others (9 bits).
  const uint64_t countryPart = country == kUnknownCountry ? 0 : uint64_t(country) + 1;
  // Higher rank first: ranks lie in -256..9, so 9 - rank in 0..265 (9 bits).
  const uint64_t letterPart = uint64_t(9 - LetterRank(name.info.letter));
  // The moment as a signed 32-bit value, shifted to keep its order unsigned.
  const uint64_t momentPart = uint64_t(uint32_t(name.info.moment) ^ 0x80000000u);
  return countryPart << 49 | uint64_t(name.tdd) << 41 | letterPart << 32 | momentPart;
}

}  // namespace vt
