// Chain keys and chain order (legacy BGLcomTDD): a file's identity with its
// own TDD number, the chain it belongs to, and the order of files in a chain.
//
// TBglName is the identity of one file as the system uses it: the TBglInfo of
// its name (tddNumber always 4) plus the file's own TDD number, kept apart so
// that names without a TDD digit or with a digit other than "4" read the same
// way as standard ones. A chain is (country, letter, TDD number). Pure
// functions (ParseBglName's run-log line aside); safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bgl/bgl_info.h"

namespace vt {

struct TBglName {
  TBglInfo info;         // tddNumber 4 when read from a name
  uint8_t tddGiven = 0;  // 1 when the file's TDD number is not the standard 4
  uint8_t tdd = 0;       // the file's TDD number (0 for 18-character names)

  bool operator==(const TBglName&) const = default;
};

struct TChainKey {
  static constexpr size_t kSize = 3;

  uint8_t country = 0;
  uint8_t letter = 0;
  uint8_t tdd = 0;

  bool operator==(const TChainKey&) const = default;
};

// Bytes in the order country, letter, TDD (the key of the keyed lists).
void Encode(const TChainKey& key, uint8_t* out);  // writes TChainKey::kSize bytes
TChainKey DecodeChainKey(const uint8_t* in);

// Reads a file name: ParseBglInfo, then for an 18-character name (tdd 0) or a
// decimal TDD digit other than "4" (tdd = digit) the name is read again with
// the standard digit. `out.info` is set only on success (code 0), but tddGiven
// and tdd may be set with a failing code. Never fails; any bytes, any length.
int32_t ParseBglName(std::string_view name, TBglName& out);
// The same, and ListedNameIsText(name, out) told from the parse itself,
// with no second look at the name.
int32_t ParseBglName(std::string_view name, TBglName& out, bool& listedIsText);

// The file name of an identity; for tddGiven names with kind 0 the TDD digit is
// the decimal digit of tdd, or absent (18-character form) when tdd is 0. A tdd
// of 10 to 35 (only from a header) is written as its base-36 digit A..Z, so
// the name still shows it; above 35 the "4" stays.
std::string BglNameText(const TBglName& name, bool withExtension);
// BglNameText(name, withExtension) appended to `out`.
void AppendBglNameText(std::string& out, const TBglName& name, bool withExtension);
// BglNameText(name, withExtension) written at `out` (at most kBglInfoTextMax
// bytes); answers the end.
char* PutBglNameText(char* out, const TBglName& name, bool withExtension);
// Whether the first kListedTextLength characters of `listed` are exactly
// BglNameText(name, false), `name` being what ParseBglName read from
// `listed`: the listed text can then stand for the name's text and its
// moment's digits (characters 4 to 17), with no moment decoded. False for
// any name it cannot tell cheaply (another case, a TDD digit, a day the
// date carried into the next month).
inline constexpr size_t kListedTextLength = 19;
bool ListedNameIsText(std::string_view listed, const TBglName& name);

// `info` with tddNumber = tdd when withTdd and tddGiven, else 4.
TBglInfo NameToInfo(const TBglName& name, bool withTdd);
// tddGiven = (tddNumber != 4), tdd = tddNumber.
TBglName InfoToName(const TBglInfo& info);

TChainKey ChainKeyOf(const TBglName& name);
bool ChainKeysEqual(const TChainKey& a, const TChainKey& b);
// Three-letter country text, TDD in base 36, letter: (0, 0, 4) is "BRA4L".
std::string ChainKeyText(const TChainKey& key);

// St nn ME Fd ET CU TP 07 08 ... 15 for 0..15; above 15 the number in decimal,
// at least two digits ("16", "255").
std::string TddText(uint8_t tdd);

// All 32 bytes equal.
bool InfoEqual(const TBglInfo& a, const TBglInfo& b);
// The identity read from a file name (`fromName`) equals the one read from
// the file's SOB header (`fromHeader`): same tddGiven, same tdd when both are
// given, and equal records with tddNumber set to 4 (every other byte counts).
bool SameIdentity(const TBglName& fromName, const TBglName& fromHeader);

// Rank of a letter code in chain order: L 8, G 9, E 7, N 6, T 5, X 0, M 4.
int LetterRank(uint8_t letterCode);
// Chain order of the catalogue: country 9 first, then country, TDD, letter
// (higher rank first: G L E N T M X), end moment. Strict: equal chain and
// moment do not precede each other.
bool ChainPrecedes(const TBglName& a, const TBglName& b);
// The same order as one number: ChainOrderKey(a) < ChainOrderKey(b) exactly
// when ChainPrecedes(a, b), for a sort that compares integers.
uint64_t ChainOrderKey(const TBglName& name);

}  // namespace vt
