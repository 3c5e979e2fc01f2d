// TMerged: adding a chain's files and trimming the covered ones.
#include "merge/merged.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "merge/merge_test_support.h"

namespace vt {
namespace {

using testsupport::At;
using testsupport::BglFile;
using testsupport::LogTail;
using testsupport::MakeBglFile;

const TMoment kBase = At(2011, 11, 26, 0, 0, 0);
const TChainKey kBra4L{0, 0, 4};

BglFile File(int32_t start, int32_t end, uint8_t country = 0, uint8_t tdd = 4, char letter = 'L') {
  return MakeBglFile(country, tdd, letter, kBase + start, kBase + end);
}

std::vector<std::pair<TMoment, TMoment>> Spans(const TMerged& chain) {
  std::vector<std::pair<TMoment, TMoment>> spans;
  for (const TMergeFile& f : chain.Files()) {
    spans.emplace_back(f.sob.start - kBase, f.sob.identity.info.moment - kBase);
  }
  return spans;
}

TEST(TiraIntersecTest, DropsExactlyTheFilesThatALaterFileCovers) {
  using SpanList = std::vector<std::pair<TMoment, TMoment>>;
  struct Case {
    SpanList files;
    SpanList kept;
    std::string logLine;  // empty: nothing dropped, nothing logged
  };
  const Case cases[] = {
      // The third starts before the second: the second goes, the first stays.
      {{{0, 10}, {5, 20}, {3, 30}}, {{0, 10}, {3, 30}}, "TiraIntersec BRA4L 3->2"},
      // Equal starts count as covering.
      {{{0, 10}, {0, 20}}, {{0, 20}}, "TiraIntersec BRA4L 2->1"},
      // Overlaps only: all kept.
      {{{0, 10}, {8, 20}, {15, 30}}, {{0, 10}, {8, 20}, {15, 30}}, ""},
      // A file that caused a removal is compared next with the file before
      // the removed one, so it can remove that one too.
      {{{0, 10}, {5, 20}, {0, 30}}, {{0, 30}}, "TiraIntersec BRA4L 3->1"},
      {{{5, 10}, {4, 20}, {3, 30}, {2, 40}}, {{2, 40}}, "TiraIntersec BRA4L 4->1"},
      {{{0, 10}, {10, 20}, {10, 30}, {25, 40}},
       {{0, 10}, {10, 30}, {25, 40}},
       "TiraIntersec BRA4L 4->3"},
      {{{0, 10}}, {{0, 10}}, ""},
  };
  for (const Case& c : cases) {
    TMerged chain(kBra4L);
    for (const auto& [start, end] : c.files) testsupport::AddSource(chain, File(start, end));
    LogTail log;
    chain.TiraIntersec();
    EXPECT_EQ(Spans(chain), c.kept) << c.logLine;
    EXPECT_EQ(chain.FileCount(), int32_t(c.kept.size()));
    EXPECT_EQ(chain.LastMoment(), kBase + c.files.back().second);
    if (c.logLine.empty()) {
      EXPECT_TRUE(log.Texts().empty());
    } else {
      EXPECT_EQ(log.Texts(), std::vector<std::string>{c.logLine});
    }
    // A second run finds nothing more and says nothing.
    LogTail again;
    chain.TiraIntersec();
    EXPECT_EQ(Spans(chain), c.kept);
    EXPECT_TRUE(again.Texts().empty());
  }
}

TEST(TMergedTest, KeyIsTheThreeChainBytesAndFilesKeepTheirListedNames) {
  TMerged chain(TChainKey{12, 3, 7});
  ASSERT_EQ(chain.TC(), 3);
  const auto* key = static_cast<const uint8_t*>(chain.KeyPtr());
  EXPECT_EQ(std::vector<uint8_t>(key, key + 3), (std::vector<uint8_t>{12, 3, 7}));
  EXPECT_EQ(chain.LastMoment(), NullMoment);

  TMerged bra(kBra4L);
  testsupport::AddSource(bra, File(0, 10), "bra420111126000010l.bgl");
  ASSERT_EQ(bra.FileCount(), 1);
  EXPECT_EQ(bra.Files()[0].fileName, "bra420111126000010l.bgl");
}

TEST(TMergedTest, AcceptsAFileStartingAtOrBeforeTheLastEnd) {
  TMerged chain(kBra4L);
  testsupport::AddSource(chain, File(0, 10));
  testsupport::AddSource(chain, File(10, 20));  // starts exactly at the last end
  testsupport::AddSource(chain, File(5, 30));   // starts before it
  BglFile variantOne = File(30, 40);
  variantOne.header.variant = 1;
  testsupport::AddSource(chain, variantOne);
  EXPECT_EQ(chain.FileCount(), 4);
  EXPECT_EQ(chain.LastMoment(), kBase + 40);
}

// The fatal stop ends the process with 250 and "Error: <text>" in the log.
void ExpectFatalStop(const std::function<void()>& action, const std::string& text) {
  LogTail log;
  EXPECT_EXIT(action(), ::testing::ExitedWithCode(250), "");
  EXPECT_TRUE(log.Has("Error: " + text)) << text;
}

TEST(TMergedDeathTest, AFileOfTheWrongKindVariantOrChainIsAFatalStop) {
  const auto addTo = [](BglFile file) {
    return [file] {
      TMerged chain(kBra4L);
      testsupport::AddSource(chain, file);
    };
  };
  BglFile wrongKind = File(0, 10);
  wrongKind.header.identity.kind = 1;
  BglFile variantTwo = File(0, 10);
  variantTwo.header.variant = 2;
  BglFile variantMinusOne = File(0, 10);
  variantMinusOne.header.variant = -1;
  ExpectFatalStop(addTo(wrongKind), "tmerged.merge291");
  ExpectFatalStop(addTo(variantTwo), "tmerged.merge291");
  ExpectFatalStop(addTo(variantMinusOne), "tmerged.merge291");
  ExpectFatalStop(addTo(File(0, 10, 0, 4, 'G')), "tmerged.merge291");  // other letter
  ExpectFatalStop(addTo(File(0, 10, 0, 5, 'L')), "tmerged.merge291");  // other TDD
  ExpectFatalStop(addTo(File(0, 10, 1, 4, 'L')), "tmerged.merge291");  // other country
}

TEST(TMergedDeathTest, AFileOutOfOrderOrAfterAGapIsAFatalStop) {
  const auto addAfterFirst = [](BglFile second) {
    return [second] {
      TMerged chain(kBra4L);
      testsupport::AddSource(chain, MakeBglFile(0, 4, 'L', kBase + 0, kBase + 3600));
      testsupport::AddSource(chain, second);
    };
  };
  const std::string last = " / last:BRA420111126010000L desde:2011/11/26-00:00:00";
  // Ends at the same moment as the last file.
  ExpectFatalStop(addAfterFirst(MakeBglFile(0, 4, 'L', kBase + 60, kBase + 3600)),
                  "tmerged.merge1 BRA420111126010000L desde:2011/11/26-00:01:00" + last);
  // Ends before it.
  ExpectFatalStop(addAfterFirst(MakeBglFile(0, 4, 'L', kBase + 60, kBase + 1800)),
                  "tmerged.merge1 BRA420111126003000L desde:2011/11/26-00:01:00" + last);
  // Starts one second after its end: a gap.
  ExpectFatalStop(addAfterFirst(MakeBglFile(0, 4, 'L', kBase + 3601, kBase + 7200)),
                  "tmerged.merge1 BRA420111126020000L desde:2011/11/26-01:00:01" + last);
}

}  // namespace
}  // namespace vt
