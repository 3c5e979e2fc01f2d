// The BGL file-name parser on any bytes: a result code from the known set and
// never a failure; a successful reading is complete, in range, and comes back
// unchanged through its own name; the chain order stays strict on it.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "bgl/bgl_name.h"
#include "bgl/countries.h"
#include "fuzz/fuzz_support.h"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Begin();
  static const std::set<int32_t> kCodes = {
      kBglNameOk,          kBglNameNoTddDigit, kBglNameTddNotStandard, kBglNameBadCountry,
      kBglNameBadLength,   kBglNameBadLetter,  kBglNameBadYear,        kBglNameBadMonth,
      kBglNameBadDay,      kBglNameBadHour,    kBglNameBadMinute,      kBglNameBadSecond,
      kBglNameBadExtension};
  // A view of libFuzzer's own copy of the input, so that a read past its end
  // is caught.
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  TBglName name;
  const int32_t code = ParseBglName(text, name);
  fuzz::Check(kCodes.count(code) == 1, "unknown result code", std::to_string(code));
  if (code != kBglNameOk) {
    fuzz::Check(name.info == TBglInfo{}, "a failed reading left an identity");
    return 0;
  }
  fuzz::Check(name.info.kind == kBglKind && name.info.complete == 1 &&
                  name.info.tddNumber == kStandardTdd,
              "identity fields of a reading");
  fuzz::Check(name.info.country < kCountryCount && name.info.letter < kLetterCount,
              "country or letter out of range");
  fuzz::Check(name.tdd <= 9 && name.tddGiven == (name.tdd != kStandardTdd ? 1 : 0),
              "own TDD number");
  fuzz::Check(!ChainPrecedes(name, name), "chain order not strict");
  if (name.info.moment > 0) {
    const std::string again = BglNameText(name, true);
    TBglName reread;
    fuzz::Check(ParseBglName(again, reread) == kBglNameOk && reread == name,
                "name -> identity -> name changed", again);
    fuzz::Check(ChainKeysEqual(ChainKeyOf(reread), ChainKeyOf(name)), "chain key changed");
  }
  return 0;
}
