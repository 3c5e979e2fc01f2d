#include "bgl/countries.h"

#include <array>

#include "runtime/format.h"
#include "runtime/run_log.h"

namespace vt {

namespace {

struct CountryTexts {
  const char* form0;
  const char* form1;
};

// Codes 70 to 79 have no texts; CountryText writes them in decimal.
constexpr CountryTexts kCountries[kCountryCount] = {
    {"BRA", "BR"}, {"USA", "US"}, {"ARG", "AR"}, {"MEX", "MX"}, {"CHL", "CL"}, {"VEN", "VE"},
    {"JPN", "JP"}, {"GBR", "UK"}, {"DEU", "DE"}, {"NNN", "NN"}, {"COL", "CO"}, {"PER", "PE"},
    {"ECU", "EC"}, {"PRT", "PT"}, {"ESP", "ES"}, {"BOL", "BO"}, {"PHL", "PH"}, {"GRC", "GR"},
    {"CHN", "CN"}, {"IDN", "ID"}, {"MYS", "MY"}, {"SGP", "SG"}, {"THA", "TH"}, {"TWN", "TW"},
    {"HKG", "HK"}, {"KOR", "KR"}, {"CAN", "CA"}, {"AUS", "AU"}, {"FRA", "FR"}, {"ITA", "IT"},
    {"CHE", "CH"}, {"OTH", "OT"}, {"ARE", "AE"}, {"ANT", "AN"}, {"AUT", "AT"}, {"BRB", "BB"},
    {"BEL", "BE"}, {"BMU", "BM"}, {"BHS", "BS"}, {"DNK", "DK"}, {"FIN", "FI"}, {"ISR", "IL"},
    {"IND", "IN"}, {"CYM", "KY"}, {"LUX", "LU"}, {"MCO", "MC"}, {"NLD", "NL"}, {"NOR", "NO"},
    {"PAN", "PA"}, {"MAR", "MA"}, {"PRI", "PR"}, {"RUS", "RU"}, {"SWE", "SE"}, {"VGB", "VG"},
    {"ZAF", "ZA"}, {"PNG", "PG"}, {"LBR", "LR"}, {"TUR", "TR"}, {"ATG", "AG"}, {"CUW", "CW"},
    {"MHL", "MH"}, {"MUS", "MU"}, {"VIR", "VI"}, {"IRL", "IE"}, {"CYP", "CY"}, {"GEO", "GE"},
    {"CZE", "CZ"}, {"JEY", "JE"}, {"CRI", "CR"}, {"SAU", "SA"}, {"", ""},      {"", ""},
    {"", ""},      {"", ""},      {"", ""},      {"", ""},      {"", ""},      {"", ""},
    {"", ""},      {"", ""},
};

}  // namespace

std::string CountryText(uint8_t code, int form) {
  std::string text;
  AppendCountryText(text, code, form);
  return text;
}

void AppendCountryText(std::string& out, uint8_t code, int form) {
  char text[3];
  out.append(text, size_t(PutCountryText(text, code, form) - text));
}

char* PutCountryText(char* out, uint8_t code, int form) {
  const char* table =
      code < kCountryCount ? (form == 0 ? kCountries[code].form0 : kCountries[code].form1) : "";
  if (table[0] != '\0') {
    while (*table != '\0') *out++ = *table++;
    return out;
  }
  // The code zero-padded: a byte has at most three digits.
  const int width = form == 0 ? 3 : 2;
  const int digits = code >= 100 ? 3 : code >= 10 ? 2 : 1;
  for (int i = digits; i < width; ++i) *out++ = '0';
  if (digits == 3) *out++ = char('0' + code / 100);
  if (digits >= 2) *out++ = char('0' + code / 10 % 10);
  *out++ = char('0' + code % 10);
  return out;
}

namespace {

// The table's texts of two and three letters, each an index of 26^2 or 26^3
// places holding the first code that has it (the table is fixed, so the
// lookup is built when the program is): a name's country is found without
// a scan of the table.
constexpr int kNoCode = -1;
constexpr int kLetterValues = 26;

// The place of `length` letters (either case); -1 when one is no letter.
constexpr int LetterPlace(const char* text, size_t length) {
  int place = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return -1;
    place = place * kLetterValues + (c - 'A');
  }
  return place;
}

template <size_t kLength>
struct TCountryIndex {
  static constexpr size_t kPlaces = kLength == 2 ? 26 * 26 : 26 * 26 * 26;
  std::array<int8_t, kPlaces> codes{};
  constexpr TCountryIndex() {
    for (int8_t& code : codes) code = kNoCode;
    for (int c = kCountryCount - 1; c >= 0; --c) {  // the first code wins
      const char* text = kLength == 2 ? kCountries[c].form1 : kCountries[c].form0;
      size_t length = 0;
      while (text[length] != '\0') ++length;
      if (length == kLength) codes[size_t(LetterPlace(text, kLength))] = int8_t(c);
    }
  }
};

constexpr TCountryIndex<2> kByForm1;
constexpr TCountryIndex<3> kByForm0;

}  // namespace

bool CountryFromText(std::string_view text, uint8_t& code) {
  code = 0;
  // Letters only: the table's texts, form 1 (two letters) before form 0
  // (three); the decimal texts of codes 70 to 79 are read as numbers below.
  const int place =
      text.size() == 2 || text.size() == 3 ? LetterPlace(text.data(), text.size()) : -1;
  if (place >= 0) {
    const int found =
        text.size() == 2 ? kByForm1.codes[size_t(place)] : kByForm0.codes[size_t(place)];
    if (found != kNoCode) {
      code = uint8_t(found);
      return true;
    }
  }
  const std::string upper = UpperCase(text);
  if (upper == "-" || upper == "--" || upper == "---") {
    code = kUnknownCountry;
    return true;
  }
  int32_t value = 0;
  if (TextToInt(upper, value) && value >= 0 && value < kCountryCount) {
    code = uint8_t(value);
    return true;
  }
  return false;
}

int CountryOfThreeLetters(const char* text) {
  const unsigned first = unsigned(uint8_t(text[0]) | 0x20u) - 'a';
  const unsigned second = unsigned(uint8_t(text[1]) | 0x20u) - 'a';
  const unsigned third = unsigned(uint8_t(text[2]) | 0x20u) - 'a';
  // Setting bit 5 folds exactly the two cases of a letter onto 'a'..'z'.
  if (first >= kLetterValues || second >= kLetterValues || third >= kLetterValues) {
    return kNotThreeLetters;
  }
  const int found = kByForm0.codes[(first * kLetterValues + second) * kLetterValues + third];
  return found == kNoCode ? kNoCountryOfLetters : found;
}

bool IsCountryForm0Text(const char* text, uint8_t code) {
  const unsigned first = unsigned(uint8_t(text[0])) - 'A';
  const unsigned second = unsigned(uint8_t(text[1])) - 'A';
  const unsigned third = unsigned(uint8_t(text[2])) - 'A';
  if (first >= kLetterValues || second >= kLetterValues || third >= kLetterValues) return false;
  // The index holds the first code of each text: that code's form 0 is it.
  return kByForm0.codes[(first * kLetterValues + second) * kLetterValues + third] == int(code);
}

void PaisesStart() { TraceLine("Paises"); }

}  // namespace vt
