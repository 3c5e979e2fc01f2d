#include "bgl/countries.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vt {
namespace {

TEST(CountriesTest, CountryTextOfTableAndNumberedCodes) {
  struct Case {
    uint8_t code;
    int form;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "BRA"},
      {0, 1, "BR"},
      {7, 0, "GBR"},
      {7, 1, "UK"},
      {9, 0, "NNN"},
      {31, 1, "OT"},
      {69, 0, "SAU"},
      {69, 1, "SA"},
      {70, 0, "070"},
      {70, 1, "70"},
      {79, 1, "79"},
      {75, 0, "075"},
      // Above the table: the decimal number, never shorter than its form's width.
      {80, 0, "080"},
      {255, 1, "255"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountryText(c.code, c.form), c.text) << int(c.code) << "/" << c.form;
  }
}

TEST(CountriesTest, CountryFromText) {
  struct Case {
    const char* text;
    bool found;
    uint8_t code;
  };
  const Case cases[] = {
      {"bra", true, 0},
      {"BRA", true, 0},
      {"BR", true, 0},
      {"Br", true, 0},
      {"GBR", true, 7},
      {"UK", true, 7},
      {"GB", false, 0},
      {"SAU", true, 69},
      {"---", true, 9},
      {"--", true, 9},
      {"-", true, 9},
      {"NNN", true, 9},
      {"NN", true, 9},
      {"075", true, 75},
      {"75", true, 75},
      {"12", true, 12},
      {"0", true, 0},
      {"079", true, 79},
      {"080", false, 0},
      {"999", false, 0},
      {"-1", false, 0},
      {"", false, 0},
      {"BRAZ", false, 0},
      {"----", false, 0},
      {"B", false, 0},
      // Bytes next to the letters are no letters: "@", "[", "`", "{".
      {"@RA", false, 0},
      {"BR[", false, 0},
      {"`R", false, 0},
      {"b{", false, 0},
      {"bRa", true, 0},
      {"sau", true, 69},
      {"zz", false, 0},
      {"ZZZ", false, 0},
      // Texts that name no table entry are read as integers: leading
      // spaces, a sign, a $, x or 0x prefix for hexadecimal.
      {" 12", true, 12},
      {"  7", true, 7},
      {"+12", true, 12},
      {"-0", true, 0},
      {"$4F", true, 79},
      {"x1F", true, 31},
      {"X0C", true, 12},
      {"0x7", true, 7},
      {"0X4F", true, 79},
      {"$50", false, 0},
      {"12 ", false, 0},
      {"-$1", false, 0},
      {"+-1", false, 0},
      {"0x", false, 0},
      {"$", false, 0},
      {" ", false, 0},
  };
  for (const Case& c : cases) {
    uint8_t code = 123;
    EXPECT_EQ(CountryFromText(c.text, code), c.found) << "'" << c.text << "'";
    EXPECT_EQ(code, c.code) << "'" << c.text << "'";
  }
}

// The whole table, as the names in use spell it: a mistyped text would make
// that country's files unknown.
TEST(CountriesTest, TheWholeTable) {
  static const char* const kTable[70][2] = {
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
      {"CZE", "CZ"}, {"JEY", "JE"}, {"CRI", "CR"}, {"SAU", "SA"},
  };
  ASSERT_EQ(kCountryCount, 80);
  for (int code = 0; code < kCountryCount; ++code) {
    for (int form = 0; form <= 1; ++form) {
      // Codes 70 to 79 have no texts: they are written as numbers.
      const std::string expected =
          code < 70 ? kTable[code][form] : (form == 0 ? "0" : "") + std::to_string(code);
      EXPECT_EQ(CountryText(uint8_t(code), form), expected) << code << "/" << form;
      uint8_t back = 0xFF;
      EXPECT_TRUE(CountryFromText(expected, back)) << expected;
      EXPECT_EQ(back, code) << expected;
    }
  }
}

// Every text of the table names its own code: catches a duplicated or
// mistyped entry, which would make a file name read as another country.
TEST(CountriesTest, EveryTextReadsBackAsItsCode) {
  std::set<std::string> seen;
  for (int code = 0; code < kCountryCount; ++code) {
    for (int form = 0; form <= 1; ++form) {
      const std::string text = CountryText(uint8_t(code), form);
      EXPECT_EQ(text.size(), form == 0 ? 3u : 2u) << code;
      EXPECT_TRUE(seen.insert(text).second) << "duplicate " << text;
      uint8_t back = 0;
      EXPECT_TRUE(CountryFromText(text, back)) << text;
      EXPECT_EQ(back, code) << text;
    }
  }
}

}  // namespace
}  // namespace vt
