// The history of the nights: report names, the nights read back from a
// folder (missing and unreadable ones included), and what the page draws.
#include "outputs/history_page.h"

#include <gtest/gtest.h>

#include <fstream>

#include "driver/driver_test_support.h"
#include "driver/redundant.h"
#include "driver/verify.h"
#include "outputs/json_report.h"

namespace vt {
namespace {

using testsupport::At;
using testsupport::CaptureConsole;
using testsupport::MakeBglFile;
using testsupport::WriteBglFile;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HistoryReportName, IsMadeOfTheStartTime) {
  EXPECT_EQ(HistoryReportName("2011-12-06T23:59:58+01:00", 1), "vantreck-20111206-235958.json");
  EXPECT_EQ(HistoryReportName("2011-12-06T23:59:58-03:00", 3), "vantreck-20111206-235958-3.json");
  EXPECT_EQ(HistoryReportName("2011-12-06 23:59:58", 1), "");
  EXPECT_EQ(HistoryReportName("", 1), "");
}

// A report as a run writes it, reduced to what the history reads.
std::string Report(const std::string& start, int files, int errors, int gapsOpen, int exitCode,
                   int64_t lag) {
  return R"({"run":{"program":"vantreck","directory":"/srv/bgl/","start":")" + start +
         R"(","durationMs":1500,"exitCode":)" + std::to_string(exitCode) +
         R"(,"newest":"2011-12-06T23:59:59+00:00"},"chains":[{"chain":"BR EX_TDD:4 L","last":"2011-12-06T23:59:59+00:00"},)"
         R"({"chain":"BR EX_TDD:4 G","last":"2011-12-06T23:59:59+00:00","behindNewestSeconds":)" +
         std::to_string(lag) + R"(,"stale":true}],"summary":{"files":)" + std::to_string(files) +
         R"(,"inError":)" + std::to_string(errors) + R"(,"unknownNames":1,"gapsOpen":)" +
         std::to_string(gapsOpen) + R"(,"mergedFiles":2,"removed":3}})";
}

class HistoryTest : public testing::Test {
 protected:
  void Put(const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name, std::ios::binary) << text;
  }
  testsupport::TempDir dir;
};

TEST_F(HistoryTest, NightsAreReadMissingAndUnreadableIncluded) {
  Put("vantreck-20111201-030000.json", Report("2011-12-01T03:00:00+00:00", 100, 0, 0, 0, 60));
  Put("vantreck-20111202-030000.json", Report("2011-12-02T03:00:00+00:00", 110, 4, 2, 1, 7200));
  // 2011-12-03: no report.
  Put("vantreck-20111204-030000.json", "{\"run\": {\"program\": \"vantr");  // cut short
  Put("vantreck-20111205-030000.json", "{\"run\":{\"program\":\"other\"},\"summary\":{}}");
  Put("vantreck-20111205-030000-2.json", Report("2011-12-05T03:00:00+00:00", 130, 0, 0, 4453, 0));
  Put("notes.txt", "not a report");
  Put("vantreck-2011120-030000.json", Report("2011-12-05T03:00:00+00:00", 999, 0, 0, 0, 0));

  const std::vector<THistoryNight> nights = ReadHistory(dir.WithSeparator(), 60);
  ASSERT_EQ(nights.size(), 6u);
  using State = THistoryNight::State;
  EXPECT_EQ(nights[0].state, State::kRead);
  EXPECT_EQ(nights[0].files, 100);
  EXPECT_EQ(nights[1].errors, 4 + 1);
  EXPECT_EQ(nights[1].gapsOpen, 2);
  EXPECT_EQ(nights[1].exitCode, 1);
  EXPECT_EQ(nights[1].chains.size(), 2u);
  EXPECT_EQ(nights[1].chains[1].lagSeconds, 7200);
  EXPECT_TRUE(nights[1].chains[1].stale);
  EXPECT_EQ(nights[1].chains[0].lagSeconds, 0);  // from its last file and the newest
  EXPECT_EQ(nights[2].state, State::kMissing);
  EXPECT_EQ(nights[2].date, "2011-12-03");
  EXPECT_EQ(nights[3].state, State::kUnreadable);
  EXPECT_NE(nights[3].problem.find("is not JSON"), std::string::npos);
  EXPECT_EQ(nights[4].state, State::kUnreadable);
  EXPECT_EQ(nights[4].problem, "is not a report of this program");
  EXPECT_EQ(nights[5].state, State::kRead);
  EXPECT_EQ(nights[5].exitCode, 4453);

  // The bound counts days back from the newest report's.
  const std::vector<THistoryNight> last = ReadHistory(dir.WithSeparator(), 3);
  ASSERT_EQ(last.size(), 4u);  // 12-03 missing, 12-04, and two reports of 12-05
  EXPECT_EQ(last[0].date, "2011-12-03");

  const std::string page = HistoryPage(nights, dir.WithSeparator());
  EXPECT_EQ(Count(page, "<rect class=\"bar\" data-night=\"2011-12-01\" data-value=\"100\""), 1);
  EXPECT_EQ(Count(page, "<rect class=\"bar bad\" data-night=\"2011-12-02\" data-value=\"5\""), 1);
  EXPECT_EQ(Count(page, "<rect class=\"exit errors\" data-night=\"2011-12-02\" data-value=\"1\""),
            1);
  EXPECT_EQ(Count(page, "<rect class=\"exit unavailable\" data-night=\"2011-12-05\""), 1);
  // Each of the six figure charts and the exit chart marks the missing night
  // and the two unreadable reports.
  EXPECT_EQ(Count(page, "<rect class=\"missing\" data-night=\"2011-12-03\""), 7);
  EXPECT_EQ(Count(page, "<rect class=\"unreadable\""), 14);
  EXPECT_EQ(Count(page, "<td class=\"lag stale\" data-night=\"2011-12-02\" data-value=\"7200\""),
            1);
  // The report under a name that is not a report's is not read (the page
  // names the folder, whose random name may hold any digits).
  for (const THistoryNight& night : nights) EXPECT_NE(night.files, 999);
  EXPECT_EQ(page.find("data-value=\"999\""), std::string::npos);
}

TEST_F(HistoryTest, AnEmptyOrMissingFolderIsNoNights) {
  EXPECT_TRUE(ReadHistory(dir.WithSeparator(), 60).empty());
  EXPECT_TRUE(ReadHistory(dir.WithSeparator() + "none/", 60).empty());
  EXPECT_NE(HistoryPage({}, "x/").find("none"), std::string::npos);
}

// What a run's own report says reads back into the night.
class HistoryOfARealReport : public testsupport::DriverTest {};

TEST_F(HistoryOfARealReport, ReadsTheSummaryTheReportWrites) {
  const TMoment t0 = At(2011, 12, 6, 0, 0, 0);
  WriteBglFile(dir.path(), MakeBglFile(0, 4, 'L', t0, t0 + 3600));
  WriteBglFile(dir.path(), MakeBglFile(0, 4, 'L', t0 + 7200, t0 + 10800));
  TRunRecord record;
  record.settings.directory = dir.WithSeparator();
  testsupport::AuditIntoRecord(record);
  record.startTime = "2011-12-07T03:00:00+01:00";
  record.exitCode = 1;
  record.durationMs = 42;
  const THistoryNight night = HistoryNightOf(JsonReport(record, {}));
  ASSERT_EQ(night.state, THistoryNight::State::kRead) << night.problem;
  EXPECT_EQ(night.files, 2);
  EXPECT_EQ(night.gapsOpen, 1);
  EXPECT_EQ(night.exitCode, 1);
  EXPECT_EQ(night.durationMs, 42);
  EXPECT_EQ(night.directory, dir.WithSeparator());
  ASSERT_EQ(night.chains.size(), 1u);
  EXPECT_EQ(night.chains[0].chain, "BR EX_TDD:4 L");
}

}  // namespace
}  // namespace vt
