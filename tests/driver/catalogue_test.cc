#include "record/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "driver/catalogue_scan.h"
#include "driver_test_support.h"
#include "platform/platform.h"
#include "runtime/format.h"
#include "support/death_test_dir.h"
#include "support/test_files.h"

namespace vt {
namespace {

using testsupport::At;
using testsupport::BglName;
using testsupport::CaptureConsole;
using testsupport::DriverTest;
using testsupport::ScanInto;

// One byte is enough, as these tests depend on the file names. The temporary stream closes the
// file at the end of the statement.
void Touch(const std::filesystem::path& path) { std::ofstream(path).put('x'); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A set, because the order in which a file system lists files is not fixed. It would hide
// duplicates, so the count is checked separately. Names are asked of the catalogue, not of the
// entry.
std::set<std::string> ListedNames(const TCatalogue& catalogue) {
  std::set<std::string> names;
  for (int32_t i = 0; i < catalogue.count; ++i) {
    names.emplace(catalogue.FileName(catalogue.entries[size_t(i)]));
  }
  return names;
}

using CatalogueScan = DriverTest;

// A name the parser rejects: with a control character where the file system
// allows one (console and log show it escaped).
#ifdef _WIN32
const std::string kOddName = "bad name.bgl";
const std::string kOddShown = kOddName;
#else
// The hexadecimal escape ends at the "n", which is no hexadecimal digit, so this is a single
// control byte followed by "name".
const std::string kOddName = "bad\x01name.bgl";
const std::string kOddShown = "bad\\x01name.bgl";
#endif

TEST_F(CatalogueScan, KeepsBglFilesAndReportsUnknownNames) {
  const TMoment end = At(2011, 12, 6, 23, 59, 59);
  Touch(dir.path() / "BRA420111206235959L.BGL");
  Touch(dir.path() / "bra420111207235959g.bgl");  // any letter case, kept as listed
  Touch(dir.path() / "BRA20111208235959L.Bgl");   // 18-character form
  Touch(dir.path() / "garbage.BGL");
  Touch(dir.path() / "BRAA20111206235959L.BGL");  // TDD character not a digit
  Touch(dir.path() / kOddName);
  Touch(dir.path() / ".BRA420111206235959L.BGL");  // hidden
#ifdef _WIN32
  ASSERT_EQ(platform::RunShell(
                "attrib +h " +
                testsupport::ShellQuote((dir.path() / ".BRA420111206235959L.BGL").string())),
            0);
#endif
  Touch(dir.path() / "BRA420111206235959L.BGL.bak");
  Touch(dir.path() / "BRA420111206235959L.TXT");
  std::filesystem::create_directory(dir.path() / "ARG420111206235959L.BGL");

  TRunRecord record;
  TCatalogue& catalogue = record.catalogue;
  // Leftovers of an earlier use must not survive into the new entries.
  for (TBglEntry& e : catalogue.entries) {
    e.redundant = true;
    e.payloadLength = 7;
    e.sob.start = 99;
  }
  const std::string console = CaptureConsole([&] { ScanInto(dir.WithSeparator(), record); });

  EXPECT_EQ(catalogue.count, 3);
  EXPECT_EQ(ListedNames(catalogue),
            (std::set<std::string>{"BRA420111206235959L.BGL", "bra420111207235959g.bgl",
                                   "BRA20111208235959L.Bgl"}));
  for (int32_t i = 0; i < catalogue.count; ++i) {
    const TBglEntry& e = catalogue.entries[size_t(i)];
    EXPECT_EQ(e.chainKey, ChainKeyOf(e.name));
    EXPECT_FALSE(e.redundant);
    EXPECT_EQ(e.payloadLength, 0);
    EXPECT_EQ(e.sob, TSobInfo());
    EXPECT_EQ(e.sobHeader, TSobHeader());
    if (catalogue.FileName(e) == "BRA420111206235959L.BGL") {
      EXPECT_EQ(e.name.info.moment, end);
      EXPECT_EQ(e.chainKey, (TChainKey{0, 0, 4}));
    }
    if (catalogue.FileName(e) == "BRA20111208235959L.Bgl") {
      EXPECT_EQ(e.chainKey, (TChainKey{0, 0, 0}));
    }
  }
  EXPECT_TRUE(record.ErrorsFound());

  std::vector<std::string> lines = Lines(console);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "3 BGL files found");
  lines.pop_back();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"unknown BGL: BRAA20111206235959L.BGL",
                                      "unknown BGL: " + kOddShown, "unknown BGL: garbage.BGL"}));
  // The log gets the control byte escaped too.
  EXPECT_NE(LogText().find(" unknown BGL: " + kOddShown + "\r\n"), std::string::npos);
}

// An empty directory is an empty catalogue; one that cannot be listed is too,
// but it fails the run: the listing proved nothing.
TEST_F(CatalogueScan, EmptyOrMissingDirectoryGivesAnEmptyCatalogue) {
  const struct {
    std::string path;
    bool fails;
  } cases[] = {{dir.WithSeparator(), false}, {dir.WithSeparator() + "missing/", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TRunRecord record;
    TCatalogue& catalogue = record.catalogue;
    catalogue.newest = 5;
    const std::string console = CaptureConsole([&] {
      ScanInto(c.path, record);
      SortCatalogue(catalogue);
    });
    FindNewest(catalogue);
    EXPECT_EQ(catalogue.count, 0);
    EXPECT_EQ(catalogue.newest, NullMoment);
    EXPECT_EQ(console, "0 BGL files found\nsorted\n");
    EXPECT_EQ(record.ErrorsFound(), c.fails);
  }
}

TEST_F(CatalogueScan, NewestIsTheLatestEndMoment) {
  const TMoment base = At(2011, 12, 6, 0, 0, 0);
  Touch(dir.path() / BglName(0, 4, 'L', base + 50));
  // The newest file is neither the first nor the last created and has its own country, so the
  // maximum must be taken across the whole catalogue.
  Touch(dir.path() / BglName(1, 4, 'L', base + 900));
  Touch(dir.path() / BglName(9, 0, 'X', base + 10));
  TRunRecord record;
  TCatalogue& catalogue = record.catalogue;
  ScanAndSort(record);
  FindNewest(catalogue);
  EXPECT_EQ(catalogue.newest, base + 900);
}

// 12200 files fill the catalogue; unknown names take no slot; one BGL file
// more is the fatal overflow.
TEST_F(CatalogueScan, CapacityAndOverflow) {
  // A Windows death test's child runs this test again: it takes the parent's
  // full directory instead of writing 12,201 files anew.
  const testsupport::DeathTestSharedDir shared(dir.path());
  const std::string scanned = shared.path().string() + platform::kSeparator;
  if (!shared.inChild()) {
    const TMoment base = At(2011, 1, 1, 0, 0, 0);
    for (int i = 0; i < kCatalogueCapacity - 1; ++i) {
      Touch(dir.path() / BglName(0, 4, 'L', base + i));
    }
    Touch(dir.path() / "unknown1.BGL");
    Touch(dir.path() / "unknown2.BGL");
    {
      TRunRecord record;
      TCatalogue& catalogue = record.catalogue;
      CaptureConsole([&] { ScanInto(scanned, record); });
      EXPECT_EQ(catalogue.count, kCatalogueCapacity - 1);
    }

    std::filesystem::remove(dir.path() / "unknown1.BGL");
    std::filesystem::remove(dir.path() / "unknown2.BGL");
    Touch(dir.path() / BglName(0, 4, 'L', base + kCatalogueCapacity));
    {
      TRunRecord record;
      TCatalogue& catalogue = record.catalogue;
      const std::string console = CaptureConsole([&] { ScanInto(scanned, record); });
      EXPECT_EQ(catalogue.count, kCatalogueCapacity);
      EXPECT_EQ(console, "12200 BGL files found\n");
    }

    Touch(dir.path() / BglName(5, 4, 'M', base));
  } else {
    std::filesystem::remove(dir.path());  // the child's own, unused: it ends in the scan
  }
  // The child's run log goes where the parent reads it.
  SetLogDirectoryForTesting(shared.path().string());
  EXPECT_EXIT(
      {
        TRunRecord record;
        ScanInto(scanned, record);
      },
      testing::ExitedWithCode(250), "");
  EXPECT_NE(testsupport::ReadText(shared.path() / LogFileName())
                .find(" Error: Estouro de NumBols:12201\r\n"),
            std::string::npos);
}

// The sort must give exactly what repeated neighbour exchanges give.
void ExchangeSort(std::vector<TBglEntry>& entries, int32_t count) {
  // Neighbours are exchanged until a pass changes nothing. With a count of 0 or 1 the inner loop
  // does not run.
  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    for (int32_t i = 0; i + 1 < count; ++i) {
      // Only a strictly earlier entry moves forward, so equal entries keep their order, and the
      // sort under test must keep it too.
      if (ChainPrecedes(entries[size_t(i) + 1].name, entries[size_t(i)].name)) {
        std::swap(entries[size_t(i)], entries[size_t(i) + 1]);
        exchanged = true;
      }
    }
  }
}

TEST(CatalogueSort, EqualsTheRepeatedExchangePass) {
  std::mt19937 random(20111206);
  // Keys that differ in their lowest and in their highest bits too.
  const uint8_t countries[] = {0, 1, 9, 42, 255};
  const uint8_t tdds[] = {0, 4, 5, 255};
  const TMoment moments[] = {-5, 1000, 1001, 5000, 86400 * 400};
  TCatalogue catalogue;  // reused: building one is not cheap
  for (int round = 0; round < 300; ++round) {
    catalogue.ClearNames();
    catalogue.count = int32_t(random() % 80);
    for (int32_t i = 0; i < catalogue.count; ++i) {
      TBglEntry& e = catalogue.entries[size_t(i)];
      e = TBglEntry();
      e.name.info.country = countries[random() % std::size(countries)];
      e.name.info.letter = uint8_t(random() % kLetterCount);
      e.name.tdd = tdds[random() % std::size(tdds)];
      e.name.info.moment = moments[random() % std::size(moments)];
      e.chainKey = ChainKeyOf(e.name);
      catalogue.SetFileName(e, IntText(i));  // tells equal entries apart
    }
    std::vector<TBglEntry> expected(catalogue.entries.begin(),
                                    catalogue.entries.begin() + catalogue.count);
    ExchangeSort(expected, catalogue.count);
    // Read before the sort, which lays the names out again in the new order.
    std::vector<std::string> expectedNames;
    for (const TBglEntry& e : expected) expectedNames.emplace_back(catalogue.FileName(e));
    CaptureConsole([&] { SortCatalogue(catalogue); });
    for (int32_t i = 0; i < catalogue.count; ++i) {
      ASSERT_EQ(catalogue.FileName(catalogue.entries[size_t(i)]), expectedNames[size_t(i)])
          << "round " << round << " position " << i;
    }
  }
}

// Large catalogues the same as a stable sort by ChainPrecedes: moments over
// the whole 32 bits, and chains both fewer and more than the sort ranks
// (some 200, and hundreds more).
TEST(CatalogueSort, LargeCataloguesOfFewOrManyChains) {
  std::mt19937 random(20120101);
  TCatalogue catalogue;
  for (const uint32_t chainValues : {200u, 1u << 24}) {
    SCOPED_TRACE(chainValues);
    catalogue.ClearNames();
    catalogue.count = 3000;
    for (int32_t i = 0; i < catalogue.count; ++i) {
      TBglEntry& e = catalogue.entries[size_t(i)];
      e = TBglEntry();
      const uint32_t chain = uint32_t(random()) % chainValues;
      e.name.info.country = uint8_t(chain);
      e.name.info.letter = uint8_t(chain >> 8);
      e.name.tdd = uint8_t(chain >> 16);
      // Few moments, so that equal keys meet.
      e.name.info.moment = TMoment(random() % 4 == 0 ? random() : random() % 3);
      e.chainKey = ChainKeyOf(e.name);
      catalogue.SetFileName(e, IntText(i));
    }
    std::vector<TBglEntry> expected(catalogue.entries.begin(),
                                    catalogue.entries.begin() + catalogue.count);
    std::stable_sort(expected.begin(), expected.end(), [](const TBglEntry& a, const TBglEntry& b) {
      return ChainPrecedes(a.name, b.name);
    });
    std::vector<std::string> expectedNames;
    for (const TBglEntry& e : expected) expectedNames.emplace_back(catalogue.FileName(e));
    CaptureConsole([&] { SortCatalogue(catalogue); });
    for (int32_t i = 0; i < catalogue.count; ++i) {
      ASSERT_EQ(catalogue.FileName(catalogue.entries[size_t(i)]), expectedNames[size_t(i)])
          << "position " << i;
    }
  }
}

TEST(CatalogueSort, ReportsSorted) {
  TCatalogue catalogue;
  // The message is printed even when there is nothing to sort.
  EXPECT_EQ(CaptureConsole([&] { SortCatalogue(catalogue); }), "sorted\n");
}

}  // namespace
}  // namespace vt
