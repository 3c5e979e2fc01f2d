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

struct Case {
  std::vector<File> files;  // in catalogue order
  std::vector<bool> marked;
};

TEST(MarkRedundant, Table) {
  const Case cases[] = {
      {{}, {}},
      {{{0, 0, 10}}, {false}},
      {{{0, 0, 10}, {0, 0, 20}}, {true, false}},
      {{{0, 0, 10}, {0, 5, 20}}, {false, false}},
      {{{0, 5, 10}, {0, 0, 20}, {0, 8, 30}}, {true, false, false}},
      {{{0, 0, 10}, {0, 0, 10}}, {true, false}},  // the same span: the earlier one goes
      {{{0, 0, 10}, {0, 10, 20}, {0, 20, 30}}, {false, false, false}},
      {{{0, 1, 10}, {0, 2, 20}, {0, 0, 30}}, {true, true, false}},
      // A later chain never covers an earlier one, whatever the spans.
      {{{0, 5, 10}, {1, 0, 20}, {1, 0, 30}}, {false, true, false}},
      // A file whose header was never read keeps start 0 and covers all before it.
      {{{0, 5, 10}, {0, 12, 20}, {0, 0, 30}, {0, 30, 40}}, {true, true, false, false}},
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
      EXPECT_EQ(catalogue.entries[i].redundant, c.marked[i])
          << "case of " << c.files.size() << " files, entry " << i;
      expectedCount += c.marked[i] ? 1 : 0;
    }
    EXPECT_EQ(count, expectedCount);
    EXPECT_EQ(console, "#BGLDesnecessario : " + std::to_string(expectedCount) + "\n");
  }
}

}  // namespace
}  // namespace vt
