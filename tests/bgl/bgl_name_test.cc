/*
 * Checks how a BGL file name is read into an identity and written back, and how names are
 * compared, keyed and sorted. Expected values come from literal tables or from identities built
 * with BglIdentity and At. The tests keep two sources of the TDD number apart: a parsed name holds
 * its digit in tdd while info.tddNumber stays 4, and a name made from a header takes both from the
 * header. The later tests build on this, since chain keys use tdd and SameIdentity has to bridge
 * the difference.
 */
#include "bgl/bgl_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bgl/countries.h"
#include "runtime/format.h"
#include "support/bgl_builder.h"
#include "support/log_tail.h"

namespace vt {
namespace {

using testsupport::At;
using testsupport::BglIdentity;

TEST(BglNameTest, ReadsNamesWithAndWithoutTddDigit) {
  struct Case {
    const char* name;
    int32_t code;
    // 1 when the TDD is not the standard 4, so a missing digit, which reads as TDD 0, also gives 1
    // and the digit 4 gives 0.
    uint8_t tddGiven;
    uint8_t tdd;
    const char* textBack;  // BglNameText with extension, for code 0
  };
  const Case cases[] = {
      {"BRA420111206235959L.BGL", kBglNameOk, 0, 4, "BRA420111206235959L.BGL"},
      {"bra20111206235959l.bgl", kBglNameOk, 1, 0, "BRA20111206235959L.BGL"},
      {"BRA520111206235959L.BGL", kBglNameOk, 1, 5, "BRA520111206235959L.BGL"},
      {"BRA920111206235959G.BGL", kBglNameOk, 1, 9, "BRA920111206235959G.BGL"},
      // Digit "0" and the missing digit both read as TDD 0.
      {"BRA020111206235959L.BGL", kBglNameOk, 1, 0, "BRA20111206235959L.BGL"},
      {"BRAA20111206235959L.BGL", kBglNameTddNotStandard, 0, 0, nullptr},
      {"BRA20111206235959Q.BGL", kBglNameBadLetter, 1, 0, nullptr},
      {"BRA520111206235959Q.BGL", kBglNameBadLetter, 1, 5, nullptr},
      {"XYZ20111206235959L.BGL", kBglNameBadCountry, 0, 0, nullptr},
      {"BRA20111206235959L.TXT", kBglNameBadExtension, 0, 0, nullptr},
      {"BRA4201112062359L.BGL", kBglNameBadLength, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    TBglName name;
    // A value that no case expects: the parse has to overwrite tdd even when it refuses the name.
    name.tdd = 77;
    EXPECT_EQ(ParseBglName(c.name, name), c.code) << c.name;
    // Checked for refused names too. A bad letter keeps the TDD already read (BRA5...Q gives 1 and
    // 5), while a bad country, extension, length or TDD character leaves both at 0.
    EXPECT_EQ(name.tddGiven, c.tddGiven) << c.name;
    EXPECT_EQ(name.tdd, c.tdd) << c.name;
    if (c.code == kBglNameOk) {
      EXPECT_EQ(name.info.tddNumber, 4) << c.name;
      EXPECT_EQ(name.info.complete, 1) << c.name;
      EXPECT_EQ(name.info.moment, At(2011, 12, 6, 23, 59, 59)) << c.name;
      EXPECT_EQ(BglNameText(name, true), c.textBack) << c.name;
    } else {
      EXPECT_EQ(name.info, TBglInfo{}) << c.name;
    }
  }
}

// A TDD digit other than 4 is logged, whether the name is then accepted (5) or refused (A, logged
// as 10, its base-36 value). A name with no digit also has a nonstandard TDD, 0, but logs nothing.
// Each block makes its own tail before parsing, so lines from the block before do not count.
TEST(BglNameTest, RunLogLineOnlyFromTheFirstReading) {
  {
    testsupport::LogTail log;
    TBglName name;
    ASSERT_EQ(ParseBglName("BRA520111206235959L.BGL", name), kBglNameOk);
    EXPECT_TRUE(log.OnlyLineIs("VARAZ.TBV2 fv4:5 BRA520111206235959L"));
  }
  {
    testsupport::LogTail log;
    TBglName name;
    ASSERT_EQ(ParseBglName("BRAA20111206235959L.BGL", name), kBglNameTddNotStandard);
    EXPECT_TRUE(log.OnlyLineIs("VARAZ.TBV2 fv4:10 BRAA20111206235959L"));
  }
  {
    testsupport::LogTail log;
    TBglName name;
    ASSERT_EQ(ParseBglName("BRA20111206235959L.BGL", name), kBglNameOk);
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(BglNameTest, NameTextWithoutExtensionAndOfHeaderTdds) {
  TBglName name = InfoToName(BglIdentity(1, 7, 'T', At(2011, 1, 2, 3, 4, 5)));
  EXPECT_EQ(BglNameText(name, false), "USA720110102030405T");
  // Only from a header: TDD numbers above 9 keep their base-36 digit.
  name.tdd = 12;
  // 12 is written as C, counting on from A for 10 and B for 11.
  EXPECT_EQ(BglNameText(name, false), "USAC20110102030405T");
  // 200 has no single base-36 digit, so the text falls back to the standard 4.
  name.tdd = 200;
  EXPECT_EQ(BglNameText(name, false), "USA420110102030405T");
  // A record of another kind is written with the standard digit.
  name.tdd = 5;
  name.info.kind = 1;
  EXPECT_EQ(BglNameText(name, false), "USA420110102030405T");
}

// Converts between a header's identity and a name. InfoToName sets tddGiven when the header's TDD
// differs from 4 and keeps the identity itself unchanged.
TEST(BglNameTest, NameToInfoAndInfoToName) {
  const TBglInfo header5 = BglIdentity(0, 5, 'L', At(2011, 12, 6, 23, 59, 59));
  const TBglName name5 = InfoToName(header5);
  EXPECT_EQ(name5.tddGiven, 1);
  EXPECT_EQ(name5.tdd, 5);
  EXPECT_EQ(name5.info, header5);
  EXPECT_EQ(NameToInfo(name5, true), header5);
  // With false the name's own TDD is left out and 4 is put in, even though name5.info came from a
  // header that holds 5.
  EXPECT_EQ(NameToInfo(name5, false).tddNumber, 4);

  const TBglName name4 = InfoToName(BglIdentity(0, 4, 'L', 100));
  EXPECT_EQ(name4.tddGiven, 0);
  EXPECT_EQ(name4.tdd, 4);

  // tdd is only used when tddGiven says so.
  TBglName odd = name4;
  odd.tdd = 9;
  EXPECT_EQ(NameToInfo(odd, true).tddNumber, 4);
}

TEST(BglNameTest, ChainKeyAndTexts) {
  TBglName name;
  ASSERT_EQ(ParseBglName("BRA420111206235959L.BGL", name), kBglNameOk);
  // The members are country, letter and TDD in that order, but the text puts the TDD before the
  // letter: {0, 0, 4} becomes BRA, 4, L.
  const TChainKey key = ChainKeyOf(name);
  EXPECT_EQ(key, (TChainKey{0, 0, 4}));
  EXPECT_EQ(ChainKeyText(key), "BRA4L");

  ASSERT_EQ(ParseBglName("BRA520111206235959L.BGL", name), kBglNameOk);
  // The 5 can come only from name.tdd, because info.tddNumber is 4 after any successful parse of
  // such a name.
  EXPECT_EQ(ChainKeyText(ChainKeyOf(name)), "BRA5L");
  EXPECT_EQ(ChainKeyText(TChainKey{9, 6, 0}), "NNN0M");
  EXPECT_EQ(ChainKeyText(TChainKey{75, 5, 11}), "075BX");

  EXPECT_TRUE(ChainKeysEqual(TChainKey{1, 2, 3}, TChainKey{1, 2, 3}));
  // The three unequal pairs differ in one member each, so a comparison that forgets a member fails
  // here.
  EXPECT_FALSE(ChainKeysEqual(TChainKey{1, 2, 3}, TChainKey{1, 2, 4}));
  EXPECT_FALSE(ChainKeysEqual(TChainKey{1, 2, 3}, TChainKey{1, 3, 3}));
  EXPECT_FALSE(ChainKeysEqual(TChainKey{1, 2, 3}, TChainKey{0, 2, 3}));

  // The encoded order is country, letter, TDD, as in the struct. Three different values are used
  // so that swapped bytes would show.
  uint8_t bytes[TChainKey::kSize];
  Encode(TChainKey{7, 2, 5}, bytes);
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(bytes[2], 5);
  EXPECT_EQ(DecodeChainKey(bytes), (TChainKey{7, 2, 5}));
}

TEST(BglNameTest, TddTexts) {
  const char* expected[] = {"St", "nn", "ME", "Fd", "ET", "CU", "TP", "07", "08",
                            "09", "10", "11", "12", "13", "14", "15", "16"};
  // 0 to 6 have texts of their own. From 7 on the number is written in decimal with at least two
  // digits, so 7 gives 07 and 255 keeps all three.
  for (uint8_t tdd = 0; tdd <= 16; ++tdd) EXPECT_EQ(TddText(tdd), expected[tdd]);
  EXPECT_EQ(TddText(99), "99");
  EXPECT_EQ(TddText(255), "255");
}

TEST(BglNameTest, SameIdentity) {
  const TMoment end = At(2011, 12, 6, 23, 59, 59);
  auto fromName = [](const char* text) {
    TBglName name;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a lambda that returns one.
    EXPECT_EQ(ParseBglName(text, name), kBglNameOk) << text;
    return name;
  };
  auto fromHeader = [](const TBglInfo& info) { return InfoToName(info); };

  const TBglName standard = fromName("BRA420111206235959L.BGL");
  const TBglName old = fromName("BRA20111206235959L.BGL");
  const TBglName five = fromName("BRA520111206235959L.BGL");

  EXPECT_TRUE(SameIdentity(standard, fromHeader(BglIdentity(0, 4, 'L', end))));
  EXPECT_FALSE(SameIdentity(old, fromHeader(BglIdentity(0, 4, 'L', end))));
  // A name with no digit stands for TDD 0, so it matches a header with 0 and, as the line above
  // shows, not the standard 4.
  EXPECT_TRUE(SameIdentity(old, fromHeader(BglIdentity(0, 0, 'L', end))));
  // The two info records differ here, 4 from the name and 5 from the header, so comparing info
  // alone would wrongly tell them apart.
  EXPECT_TRUE(SameIdentity(five, fromHeader(BglIdentity(0, 5, 'L', end))));
  EXPECT_FALSE(SameIdentity(five, fromHeader(BglIdentity(0, 6, 'L', end))));
  EXPECT_FALSE(SameIdentity(standard, fromHeader(BglIdentity(0, 5, 'L', end))));

  // Every other byte counts.
  TBglInfo header = BglIdentity(0, 4, 'L', end);
  // Changes a fresh copy of the header on each call, so one change cannot hide behind an earlier
  // one.
  const auto differs = [&](auto change) {
    TBglInfo changed = header;
    change(changed);
    return !SameIdentity(standard, fromHeader(changed));
  };
  EXPECT_TRUE(differs([](TBglInfo& i) { i.moment += 1; }));
  EXPECT_TRUE(differs([](TBglInfo& i) { i.country = 1; }));
  EXPECT_TRUE(differs([](TBglInfo& i) { i.letter = 1; }));
  EXPECT_TRUE(differs([](TBglInfo& i) { i.complete = 0; }));
  EXPECT_TRUE(differs([](TBglInfo& i) { i.kind = 1; }));
  EXPECT_TRUE(differs([](TBglInfo& i) { i.reserved8 = 1; }));
  // 0x100 leaves the low byte at zero, so a comparison of that byte alone would miss the change.
  EXPECT_TRUE(differs([](TBglInfo& i) { i.reserved10 = 0x100; }));
  EXPECT_TRUE(differs([](TBglInfo& i) { i.reserved13[18] = 1; }));
}

// The catalogue's sort relies on ChainPrecedes being a strict order that puts
// each of these names strictly before the next.
TEST(BglNameTest, ChainOrder) {
  // Country decides first, then TDD, then letter, then the moment. Letters do not sort by their
  // code: M has code 6 and X has 5, yet M comes first. That is also why the L name of January 2011
  // follows the G names of December.
  const char* sorted[] = {
      "---420111206235959G.BGL",  // country 9 ("---") before every other
      "NNN420111206235959X.BGL",
      "BRA20111206235959L.BGL",  // country 0: TDD 0 first
      "BRA320111206235959L.BGL",
      "BRA420111206235958G.BGL",  // TDD 4: letters G L E N T M X
      "BRA420111206235959G.BGL",
      "BRA420110101000000L.BGL",  // within a chain: earlier end first
      "BRA420111206235959L.BGL", "BRA420111206235959E.BGL", "BRA420111206235959N.BGL",
      "BRA420111206235959T.BGL", "BRA420111206235959M.BGL", "BRA420111206235959X.BGL",
      "BRA520101206235959G.BGL",
      "USA420111206235959G.BGL",  // country 1
      "GBR420111206235959G.BGL",  // country 7
  };
  std::vector<TBglName> names;
  for (const char* text : sorted) {
    TBglName name;
    ASSERT_EQ(ParseBglName(text, name), kBglNameOk) << text;
    names.push_back(name);
  }
  // Testing every pair in both directions, and each name against itself, shows that the order is
  // strict and not merely right between neighbours.
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_FALSE(ChainPrecedes(names[i], names[i])) << i;
    for (size_t j = i + 1; j < names.size(); ++j) {
      EXPECT_TRUE(ChainPrecedes(names[i], names[j])) << sorted[i] << " before " << sorted[j];
      EXPECT_FALSE(ChainPrecedes(names[j], names[i])) << sorted[j] << " after " << sorted[i];
    }
  }

  // ChainOrderKey orders as ChainPrecedes, also on what only a header holds:
  // letter codes outside the table, negative moments, the highest codes.
  for (const auto& change : std::vector<std::function<void(TBglName&)>>{
           [](TBglName& n) { n.info.letter = 7; },
           [](TBglName& n) { n.info.letter = 255; },
           [](TBglName& n) { n.info.moment = -5; },
           [](TBglName& n) { n.info.moment = INT32_MIN; },
           [](TBglName& n) { n.info.moment = INT32_MAX; },
           [](TBglName& n) { n.info.country = 255; },
           [](TBglName& n) { n.tdd = 255; },
       }) {
    // The bound is the 16 table names, not names.size(), so a change is applied to parsed names
    // and never to an earlier changed copy. Indexes 0, 3, 6, 9, 12 and 15 are taken for each
    // change.
    for (size_t i = 0; i < std::size(sorted); i += 3) {
      TBglName changed = names[i];
      change(changed);
      names.push_back(changed);
    }
  }
  for (const TBglName& a : names) {
    for (const TBglName& b : names) {
      // Equal names must give equal keys as well. Entries 9 and 12 differ only in their letter, so
      // giving both letter 7 makes two identical names, and neither may precede the other.
      EXPECT_EQ(ChainOrderKey(a) < ChainOrderKey(b), ChainPrecedes(a, b))
          << BglNameText(a, true) << " / " << BglNameText(b, true);
    }
  }
}

}  // namespace
}  // namespace vt
