// BGL file names (legacy QorBol): the syntax of a name and the 32-byte
// identity record TBglInfo that a name is read into.
//
// TBglInfo is the 32-byte identity that a file name is read into and that
// every SOB header carries, so its encoded form is a file format. A BGL name
// is the country text (3), the TDD digit (1, standard "4"), the end moment as
// YYYYMMDDhhmmss (14) and the letter (1), then ".BGL":
// BRA420111206235959L.BGL. Names without the TDD digit (18 characters) are an
// older form that ParseBglName (bgl_name.h) reads on top of ParseBglInfo.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "time/moment.h"

namespace vt {

// Result codes of ParseBglInfo and ParseBglName (0 is success).
inline constexpr int32_t kBglNameOk = 0;
inline constexpr int32_t kBglNameNoTddDigit = 15285;      // 18-character base name
inline constexpr int32_t kBglNameTddNotStandard = 15286;  // TDD digit is not "4"
inline constexpr int32_t kBglNameBadCountry = 15287;
inline constexpr int32_t kBglNameBadLength = 15294;  // base name not 18 or 19
inline constexpr int32_t kBglNameBadLetter = 15295;
inline constexpr int32_t kBglNameBadYear = 15296;
inline constexpr int32_t kBglNameBadMonth = 15297;
inline constexpr int32_t kBglNameBadDay = 15298;
inline constexpr int32_t kBglNameBadHour = 15299;
inline constexpr int32_t kBglNameBadMinute = 15300;
inline constexpr int32_t kBglNameBadSecond = 15301;
// The text after the first "." is not "BGL" (or the name has no "."). Such a
// name would otherwise read as an all-zero identity with NullMoment.
inline constexpr int32_t kBglNameBadExtension = 15302;

inline constexpr std::string_view kBglExtension = "BGL";
inline constexpr uint8_t kBglKind = 0;
inline constexpr uint8_t kStandardTdd = 4;
inline constexpr int kLetterCount = 7;  // letter codes 0..6: L G E N T X M

struct TBglInfo {
  static constexpr size_t kSize = 32;

  uint8_t kind = 0;      // 0: BGL file
  uint8_t complete = 0;  // 1 when read completely from a name
  TMoment moment = 0;    // end of the file's time slice
  uint8_t country = 0;   // 0..79
  uint8_t letter = 0;    // 0..6
  uint16_t reserved8 = 0;
  uint16_t reserved10 = 0;
  uint8_t tddNumber = 0;  // 4 in every record read from a name
  std::array<uint8_t, 19> reserved13{};

  // Every field, reserved bytes included: the same as comparing the encoded
  // 32-byte blocks.
  bool operator==(const TBglInfo&) const = default;
};

// Little-endian encoding at offsets 0 kind, 1 complete, 2 moment, 6 country,
// 7 letter, 8 and 10 reserved 16-bit, 12 tddNumber, 13..31 reserved.
void Encode(const TBglInfo& info, uint8_t* out);  // writes TBglInfo::kSize bytes
TBglInfo DecodeBglInfo(const uint8_t* in);        // reads TBglInfo::kSize bytes

// Reads a file name (any bytes, any length) into `info`; never fails, every
// defect is a result code above. `info` is zeroed first and keeps the fields
// read before the failing step. An invalid date gives NullMoment with code 0;
// a negative hour, minute or second gives that field's code. A TDD digit other
// than "4" writes the run-log line "VARAZ.TBV2 fv4:<value> <upper-cased base
// name>" (control bytes of the name written as \xNN).
int32_t ParseBglInfo(std::string_view name, TBglInfo& info);
// The same, and whether the first 19 characters of `name` are exactly
// BglInfoText(info, false), told from the parse itself (false for any name
// it cannot tell so: another case, a carried field, a moment of 0 or less).
int32_t ParseBglInfo(std::string_view name, TBglInfo& info, bool& nameIsText);
// Whether the fourteen bytes at `text` (a name's YYYYMMDDhhmmss) are all
// decimal digits.
bool AreMomentDigits(const char* text);

// The name of a record: three-letter country text, "4" (always), the end
// moment as YYYYMMDDhhmmss, the letter, and ".BGL" when asked for.
std::string BglInfoText(const TBglInfo& info, bool withExtension);
// BglInfoText(info, withExtension) appended to `out`.
void AppendBglInfoText(std::string& out, const TBglInfo& info, bool withExtension);
// The length of every BglInfoText with the extension (19 without).
inline constexpr size_t kBglInfoTextMax = 23;
// BglInfoText(info, withExtension) written at `out`; answers the end.
char* PutBglInfoText(char* out, const TBglInfo& info, bool withExtension);

// L G E N T X M for codes 0..6; '?' for any other code.
char LetterOfCode(uint8_t code);
// The code of an upper-case letter of the table; false for any other byte.
bool LetterCodeOf(char letter, uint8_t& code);

}  // namespace vt
