// Country codes of BGL chains (legacy Paises).
//
// A code is one byte, 0 to 79. Each code has a three-letter text (form 0, used
// in file names and chain key texts) and a two-letter text (form 1, used in
// the chain lines of the verification report). Codes 70 to 79 have no table
// text and are written in decimal. Read-only data; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt {

inline constexpr int kCountryCount = 80;
// "NNN"/"NN", also named by "-", "--" and "---"; sorts before every country.
inline constexpr uint8_t kUnknownCountry = 9;

// The table text of `code` in `form` (0: three letters, 1: two letters); for
// codes without text (70 to 79, and any code above 79) the code in decimal,
// zero-padded to 3 digits for form 0 and 2 digits for form 1.
std::string CountryText(uint8_t code, int form);
// CountryText(code, form) appended to `out`.
void AppendCountryText(std::string& out, uint8_t code, int form);
// CountryText(code, form) written at `out` (at most 3 bytes); answers the end.
char* PutCountryText(char* out, uint8_t code, int form);

// The code that `text` names (case-insensitive): a form-1 text, else a form-0
// text (codes 70 to 79 by their decimal texts), else "-", "--" or "---" (code
// 9), else a text that TextToInt reads as 0..79. Answers false, with `code` 0,
// when nothing matches (the empty text included).
bool CountryFromText(std::string_view text, uint8_t& code);
// For the three bytes at `text`: when all are ASCII letters (either case),
// the code CountryFromText answers for them (the first code whose form-0
// text they are) or kNoCountryOfLetters when no code has them; when one is
// no letter, kNotThreeLetters (CountryFromText then tells). A table lookup.
inline constexpr int kNoCountryOfLetters = -1;
inline constexpr int kNotThreeLetters = -2;
int CountryOfThreeLetters(const char* text);
// Whether the three bytes at `text` are exactly what PutCountryText writes
// for `code` in form 0 (letters, upper case), told with no text written.
bool IsCountryForm0Text(const char* text, uint8_t code);

// Start-up step of the module: the trace line "Paises".
void PaisesStart();

}  // namespace vt
