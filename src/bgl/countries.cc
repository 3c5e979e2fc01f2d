/*
 * Maps country codes to their texts and back through one constant table indexed by code. Codes
 * without a table text use zero-padded decimal, and the reading side must accept exactly what the
 * writing side produces, so CountryText and IsCountryText have to change together. Lookup is a
 * linear scan over both forms, followed by the dash spellings and plain numbers.
 */
#include "bgl/countries.h"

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
    {"BRA", "BR"}, {"USA", "US"}, {"ARG", "AR"}, {"MEX", "MX"}, {"CHL", "CL"},
    {"VEN", "VE"}, {"JPN", "JP"}, {"GBR", "UK"}, {"DEU", "DE"}, {"NNN", "NN"},
    {"COL", "CO"}, {"PER", "PE"}, {"ECU", "EC"}, {"PRT", "PT"}, {"ESP", "ES"},
    {"BOL", "BO"}, {"PHL", "PH"}, {"GRC", "GR"}, {"CHN", "CN"}, {"IDN", "ID"},
    {"MYS", "MY"}, {"SGP", "SG"}, {"THA", "TH"}, {"TWN", "TW"}, {"HKG", "HK"},
    {"KOR", "KR"}, {"CAN", "CA"}, {"AUS", "AU"}, {"FRA", "FR"}, {"ITA", "IT"},
    {"CHE", "CH"}, {"OTH", "OT"}, {"ARE", "AE"}, {"ANT", "AN"}, {"AUT", "AT"},
    {"BRB", "BB"}, {"BEL", "BE"}, {"BMU", "BM"}, {"BHS", "BS"}, {"DNK", "DK"},
    {"FIN", "FI"}, {"ISR", "IL"}, {"IND", "IN"}, {"CYM", "KY"}, {"LUX", "LU"},
    {"MCO", "MC"}, {"NLD", "NL"}, {"NOR", "NO"}, {"PAN", "PA"}, {"MAR", "MA"},
    {"PRI", "PR"}, {"RUS", "RU"}, {"SWE", "SE"}, {"VGB", "VG"}, {"ZAF", "ZA"},
    {"PNG", "PG"}, {"LBR", "LR"}, {"TUR", "TR"}, {"ATG", "AG"}, {"CUW", "CW"},
    {"MHL", "MH"}, {"MUS", "MU"}, {"VIR", "VI"}, {"IRL", "IE"}, {"CYP", "CY"},
    {"GEO", "GE"}, {"CZE", "CZ"}, {"JEY", "JE"}, {"CRI", "CR"}, {"SAU", "SA"},
    {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""},
    {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""},
};

}  // namespace

std::string CountryText(uint8_t code, int form) {
  std::string text;
  // Codes above 79 skip the table and, like the empty entries, fall through to decimal: 85 gives
  // "085" or "85", which CountryFromText does not read back.
  if (code < kCountryCount) text = form == 0 ? kCountries[code].form0 : kCountries[code].form1;
  if (text.empty()) text = ZeroPadded(code, form == 0 ? 3 : 2);
  return text;
}

namespace {

// CountryText(code, form) == text, without building the text: the scan of a
// full directory asks this for every name.
bool IsCountryText(uint8_t code, int form, std::string_view text) {
  // There is no range check here, so the caller must keep code below kCountryCount.
  const char* table = form == 0 ? kCountries[code].form0 : kCountries[code].form1;
  if (table[0] != '\0') return text == table;
  const size_t width = form == 0 ? 3 : 2;
  if (text.size() != width) return false;
  // Digits are compared from the right: for code 70 in form 0, "070" is matched as 0, then 7, then
  // 0. The width test above keeps the empty text from matching.
  for (size_t i = 0, value = code; i < width; ++i, value /= 10) {
    if (text[width - 1 - i] != char('0' + value % 10)) return false;
  }
  return true;
}

}  // namespace

bool CountryFromText(std::string_view text, uint8_t& code) {
  // Code 0 is also "BRA", so only the return value tells a failure from a match.
  code = 0;
  const std::string upper = UpperCase(text);
  for (int form = 1; form >= 0; --form) {
    for (int c = 0; c < kCountryCount; ++c) {
      if (IsCountryText(uint8_t(c), form, upper)) {
        code = uint8_t(c);
        return true;
      }
    }
  }
  if (upper == "-" || upper == "--" || upper == "---") {
    code = kUnknownCountry;
    return true;
  }
  int32_t value = 0;
  // The range is tested before narrowing to a byte; otherwise 300 would wrap to 44 and name "LUX".
  if (TextToInt(upper, value) && value >= 0 && value < kCountryCount) {
    code = uint8_t(value);
    return true;
  }
  return false;
}

void PaisesStart() { TraceLine("Paises"); }

}  // namespace vt
