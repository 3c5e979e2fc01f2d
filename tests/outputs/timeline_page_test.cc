// The timeline page as text: what each part of the record becomes.
#include "outputs/timeline_page.h"

#include <gtest/gtest.h>

#include <fstream>

#include "driver/driver_test_support.h"
#include "driver/redundant.h"
#include "driver/verify.h"

namespace vt {
namespace {

using testsupport::At;
using testsupport::CaptureConsole;
using testsupport::Defect;
using testsupport::MakeBglFile;
using testsupport::WithDefect;
using testsupport::WriteBglFile;

const TMoment t0 = At(2011, 12, 6, 0, 0, 0);

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TimelinePageTest : public testsupport::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    WriteBglFile(dir.path(), MakeBglFile(0, 4, 'L', t0, t0 + 3600));
    WriteBglFile(dir.path(), MakeBglFile(0, 4, 'L', t0 + 3600, t0 + 7200));  // covered by the next
    WriteBglFile(dir.path(), MakeBglFile(0, 4, 'L', t0 + 3600, t0 + 10800));
    WriteBglFile(dir.path(), WithDefect(MakeBglFile(0, 4, 'G', t0, t0 + 2), Defect::kWrongMagic));
    record.settings.directory = dir.WithSeparator();
    testsupport::AuditIntoRecord(record);
  }
  TRunRecord record;
};

// Markup characters in a name are escaped wherever the name goes: the bar's
// tooltip, the findings table and its tooltips.
TEST_F(TimelinePageTest, NamesAreEscapedInTextAndTooltips) {
  const std::string odd = "<b>&\"x";
  for (int32_t i = 0; i < record.catalogue.count; ++i) {
    TBglEntry& entry = record.catalogue.entries[size_t(i)];
    record.catalogue.SetFileName(entry, std::string(record.catalogue.FileName(entry)) + odd);
  }
  record.UnknownName("junk" + odd + ".BGL");
  const std::string page = TimelinePage(record);
  const std::string escaped = "&lt;b&gt;&amp;&quot;x";
  EXPECT_EQ(page.find(odd), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  // Each bar's tooltip, the row for the file in error and its title, the
  // unknown name and its title.
  EXPECT_EQ(Count(page, ".BGL" + escaped + "&#10;"), 4);
  EXPECT_EQ(Count(page, ".BGL" + escaped + "\">"), 1);
  EXPECT_EQ(Count(page, ".BGL" + escaped + "</td>"), 1);
  EXPECT_EQ(Count(page, "junk" + escaped + ".BGL\">"), 1);
  EXPECT_EQ(Count(page, ">junk" + escaped + ".BGL</td>"), 1);
  EXPECT_EQ(Count(page, "&#xFFFD;"), 0);
}

// Files in error are drawn at least 4 px wide with a mark in their row's
// margin; redundant files in their own lane; merges outlined by outcome;
// every gap drawn, and only the open ones listed as findings.
TEST_F(TimelinePageTest, ProblemsAreDrawnWhereTheyShow) {
  TMergeRecord merge;
  merge.chain = record.catalogue.entries[0].chainKey;
  merge.from = t0, merge.to = t0 + 3600;
  for (const auto& [written, result] : {std::pair{true, 0}, {true, 4245}, {false, 0}}) {
    merge.written = written, merge.result = result;
    record.Merge(merge);
  }
  // A gap in the three-file chain that its next file closes, and one that
  // stays open in the other chain.
  const auto& entries = record.catalogue.entries;
  const int32_t lone =
      ChainKeysEqual(entries[0].chainKey, entries[1].chainKey) ? record.catalogue.count - 1 : 0;
  const int32_t closed = lone == 0 ? 1 : 0;
  record.GapOpened(closed, t0 + 60, t0 + 90);
  record.GapsClosed(closed + 1);
  record.GapOpened(lone, t0 + 1, t0 + 2);
  const std::string page = TimelinePage(record);
  const size_t error = page.find("<rect class=\"bar error\"", page.find("<g class=\"chain\""));
  ASSERT_NE(error, std::string::npos);
  const size_t width = page.find("width=\"", error) + 7;
  EXPECT_EQ(page.substr(width, page.find('"', width) - width), "4.0");
  EXPECT_EQ(Count(page, "<rect class=\"error-mark\""), 1);
  EXPECT_EQ(Count(page, "<rect class=\"bar redundant\""), 1 + 1);
  for (const char* outcome : {"written", "failed", "planned"}) {
    EXPECT_EQ(Count(page, "<rect class=\"merged " + std::string(outcome) + "\""), 1 + 1) << outcome;
  }
  EXPECT_EQ(Count(page, "<tr class=\"merge-failed\"><td>merge failed</td>"), 1);
  EXPECT_EQ(Count(page, "<tr class=\"error\"><td>file in error</td>"), 1);
  // Both gaps are drawn; only the open one is a finding.
  EXPECT_EQ(Count(page, "<rect class=\"gap\""), 2 + 1);
  EXPECT_EQ(Count(page, "<tr class=\"gap\"><td>open gap</td>"), 1);
}

// Each file's tooltip tells what retention did or would do with it, as the
// dry-run plan does; a merge cut-off is drawn only where one was computed.
TEST_F(TimelinePageTest, TooltipsTellRetentionAndCutOffsShowOnlyWhenComputed) {
  TRemovalRecord moved;
  moved.entry = 0;
  moved.action = TRemovalAction::kMove;
  moved.target = "bgl/201112/NAME.BGL";
  moved.attempted = moved.done = true;
  record.Removal(moved);
  TRemovalRecord kept;
  kept.entry = 2;
  kept.keptBecause = "read-only";
  record.Removal(kept);
  record.settings.merge.enabled = true;  // but the run stopped before the cut-off
  const std::string page = TimelinePage(record);
  EXPECT_EQ(Count(page, "&#10;moved to bgl/201112/NAME.BGL"), 1);
  EXPECT_EQ(Count(page, "&#10;would keep: read-only"), 1);
  EXPECT_EQ(Count(page, "&#10;would delete"), 0);
  EXPECT_EQ(Count(page, "merge cut-off 2011"), 0);
  record.mergeCutOff = t0;
  EXPECT_EQ(Count(TimelinePage(record), "merge cut-off 2011/12/06"), 1);
}

}  // namespace
}  // namespace vt
