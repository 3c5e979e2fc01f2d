#include "driver/redundant.h"

#include <gtest/gtest.h>

#include "driver_test_support.h"

namespace vt {
namespace {

using testsupport::CaptureConsole;

struct File {
  uint8_t chain;  // country code of the chain
  TMoment start, end;
};

// A redundant file is covered by the later file of its chain with the
// earliest start, which need not be the next file: -1 for a file that stays.
struct Case {
  std::vector<File> files;  // in catalogue order
  std::vector<int32_t> coveredBy;
};

TEST(MarkRedundant, Table) {
  const Case cases[] = {
      {{}, {}},
      {{{0, 0, 10}}, {-1}},
      {{{0, 0, 10}, {0, 0, 20}}, {1, -1}},
      {{{0, 0, 10}, {0, 5, 20}}, {-1, -1}},
      {{{0, 5, 10}, {0, 0, 20}, {0, 8, 30}}, {1, -1, -1}},
      {{{0, 0, 10}, {0, 0, 10}}, {1, -1}},  // the same span: the earlier one goes
      {{{0, 0, 10}, {0, 10, 20}, {0, 20, 30}}, {-1, -1, -1}},
      // Both covered by the last file, not the first by the second.
      {{{0, 1, 10}, {0, 2, 20}, {0, 0, 30}}, {2, 2, -1}},
      // The second and the third both cover the first: the second starts
      // earlier.
      {{{0, 5, 10}, {0, 3, 20}, {0, 4, 30}}, {1, -1, -1}},
      // A later chain never covers an earlier one, whatever the spans.
      {{{0, 5, 10}, {1, 0, 20}, {1, 0, 30}}, {-1, 2, -1}},
      // A file whose header was never read keeps start 0 and covers all before it.
      {{{0, 5, 10}, {0, 12, 20}, {0, 0, 30}, {0, 30, 40}}, {2, 2, -1, -1}},
  };
  for (const Case& c : cases) {
    TRunRecord record;
    TCatalogue& catalogue = record.catalogue;
    catalogue.count = int32_t(c.files.size());
    for (size_t i = 0; i < c.files.size(); ++i) {
      TBglEntry& e = catalogue.entries[i];
      e.name.info.country = c.files[i].chain;
      e.name.info.moment = c.files[i].end;
      e.name.tdd = 4;
      e.chainKey = ChainKeyOf(e.name);
      e.sob.start = c.files[i].start;
    }
    int32_t count = -1;
    const std::string console = CaptureConsole([&] { count = MarkRedundant(record); });

    int32_t expectedCount = 0;
    for (size_t i = 0; i < c.files.size(); ++i) {
      const bool redundant = c.coveredBy[i] >= 0;
      EXPECT_EQ(catalogue.entries[i].redundant, redundant)
          << "case of " << c.files.size() << " files, entry " << i;
      EXPECT_EQ(record.CoveredBy(int32_t(i)), c.coveredBy[i])
          << "case of " << c.files.size() << " files, entry " << i;
      expectedCount += redundant ? 1 : 0;
    }
    EXPECT_EQ(count, expectedCount);
    EXPECT_EQ(console, "#BGLDesnecessario : " + std::to_string(expectedCount) + "\n");
  }
}

}  // namespace
}  // namespace vt
