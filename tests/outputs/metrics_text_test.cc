// The metrics text: the families a run's record gives, their values, the
// label escaping, the last success carried from the file it replaces, and
// chain freshness.
#include "outputs/metrics_text.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "driver/driver_test_support.h"
#include "driver/redundant.h"
#include "driver/verify.h"
#include "outputs/chain_freshness.h"
#include "outputs/json_report.h"
#include "outputs/run_text.h"
#include "outputs/timeline_page.h"
#include "runtime/format.h"

namespace vt {
namespace {

using testsupport::At;
using testsupport::CaptureConsole;
using testsupport::Defect;
using testsupport::MakeBglFile;
using testsupport::WithDefect;
using testsupport::WriteBglFile;

const TMoment t0 = At(2011, 12, 6, 0, 0, 0);

// Sample lines by "family{labels}", and the order in which families are
// declared, checked against their # HELP and # TYPE lines on the way.
struct ParsedMetrics {
  std::map<std::string, std::string> samples;
  std::vector<std::string> families;
};

ParsedMetrics Parse(const std::string& text) {
  ParsedMetrics parsed;
  std::istringstream in(text);
  std::string line, help;
  while (std::getline(in, line)) {
    if (line.rfind("# HELP ", 0) == 0) {
      help = line.substr(7, line.find(' ', 7) - 7);
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      EXPECT_EQ(line, "# TYPE " + help + " gauge");
      parsed.families.push_back(help);
      continue;
    }
    const std::string key = line.substr(0, line.rfind(' '));
    EXPECT_EQ(key.rfind(parsed.families.back() + "{", 0), 0u) << line;
    parsed.samples[key] = line.substr(line.rfind(' ') + 1);
  }
  return parsed;
}

class MetricsTextTest : public testsupport::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // Chain L: three files, a gap after the first that neither later file
    // closes (each one that starts after the covered end is a gap); chain G: one file in error, ending a day before chain L's newest.
    WriteBglFile(dir.path(), MakeBglFile(0, 4, 'L', t0, t0 + 3600));
    WriteBglFile(dir.path(), MakeBglFile(0, 4, 'L', t0 + 7200, t0 + 10800));
    WriteBglFile(dir.path(), MakeBglFile(0, 4, 'L', t0 + 10800, t0 + 86400 + 10800));
    WriteBglFile(dir.path(),
                 WithDefect(MakeBglFile(0, 4, 'G', t0, t0 + 10800), Defect::kWrongMagic));
    record.settings.directory = dir.WithSeparator();
    testsupport::AuditIntoRecord(record);
    // The run starts two days after chain L's newest file ends, in the
    // local zone as a run's own clock would give it.
    record.startTime = MomentIsoText(t0 + 3 * 86400 + 3 * 3600);
    record.endTime = MomentIsoText(t0 + 3 * 86400 + 3 * 3600 + 2);
    record.durationMs = 2050;
  }
  std::string Dir() const {
    return "directory=\"" + MetricsLabelValue(record.settings.directory) + "\"";
  }
  TRunRecord record;
};

TEST_F(MetricsTextTest, TheRunsFiguresAreItsFindings) {
  record.exitCode = 1;
  const ParsedMetrics m = Parse(MetricsText(record, ""));
  const std::string d = "{" + Dir() + "}";
  const int64_t start = std::stoll(m.samples.at("vantreck_run_start_time_seconds" + d));
  EXPECT_EQ(std::stoll(m.samples.at("vantreck_run_end_time_seconds" + d)), start + 2);
  EXPECT_EQ(m.samples.at("vantreck_run_duration_seconds" + d), "2.050");
  EXPECT_EQ(m.samples.at("vantreck_run_exit_code" + d), "1");
  EXPECT_EQ(m.samples.at("vantreck_run_success" + d), "0");
  EXPECT_EQ(m.samples.count("vantreck_last_success_time_seconds" + d), 0u);
  EXPECT_EQ(m.samples.at("vantreck_files_audited" + d), "4");
  EXPECT_EQ(m.samples.at("vantreck_files_in_error" + d), "1");
  EXPECT_EQ(m.samples.at("vantreck_gaps_open" + d), "2");
  EXPECT_EQ(m.samples.at("vantreck_gaps_closed" + d), "0");
  // Chain freshness: chain G's newest file ends a day before chain L's.
  const std::string g = "{" + Dir() + ",chain=\"BR EX_TDD:4 G\"}";
  const std::string l = "{" + Dir() + ",chain=\"BR EX_TDD:4 L\"}";
  EXPECT_EQ(m.samples.at("vantreck_chain_files" + l), "3");
  EXPECT_EQ(m.samples.at("vantreck_chain_open_gaps" + l), "2");
  EXPECT_EQ(m.samples.at("vantreck_chain_lag_seconds" + g), "86400");
  EXPECT_EQ(m.samples.at("vantreck_chain_lag_seconds" + l), "0");
  EXPECT_EQ(m.samples.at("vantreck_chain_age_seconds" + l), IntText(2 * 86400));
  // Chain L's newest file ends two days before the run's start.
  EXPECT_EQ(std::stoll(m.samples.at("vantreck_chain_newest_end_time_seconds" + l)),
            start - 2 * 86400);
  EXPECT_EQ(m.samples.count("vantreck_chain_stale" + l), 0u);  // no -STALE_AFTER
  // Every family once.
  std::set<std::string> unique(m.families.begin(), m.families.end());
  EXPECT_EQ(unique.size(), m.families.size());
}

// Times in any zone's offset read as the same instant.
TEST_F(MetricsTextTest, TheLastSuccessIsCarriedOverAFailedRun) {
  record.startTime = "2011-12-09T03:00:00+01:00";
  record.endTime = "2011-12-09T03:00:02+01:00";
  record.exitCode = 0;
  const std::string first = MetricsText(record, "");
  EXPECT_EQ(MetricsSampleValue(first, "vantreck_last_success_time_seconds"), 1323396002);
  record.exitCode = 4453;
  record.endTime = "2011-12-09T23:00:09-03:00";
  const std::string second = MetricsText(record, first);
  EXPECT_EQ(MetricsSampleValue(second, "vantreck_last_success_time_seconds"), 1323396002);
  EXPECT_EQ(MetricsSampleValue(second, "vantreck_run_end_time_seconds"), 1323482409);
  EXPECT_EQ(MetricsSampleValue(MetricsText(record, "garbage\n{"),
                               "vantreck_last_success_time_seconds"),
            -1);
}

// A stale chain is marked wherever the run's outputs name chains: the
// metrics, the report and the page; nothing is without the switch.
TEST_F(MetricsTextTest, StaleChainsAreMarkedInEveryOutput) {
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(TimelinePage(record), "class=\"chain stale\""), 0);
  EXPECT_EQ(count(TimelinePage(record), "stale chain"), 0);
  EXPECT_EQ(count(JsonReport(record, {}), "\"stale\": true"), 0);
  record.settings.staleAfterHours = 12;
  const ParsedMetrics m = Parse(MetricsText(record, ""));
  EXPECT_EQ(m.samples.at("vantreck_chain_stale{" + Dir() + ",chain=\"BR EX_TDD:4 G\"}"), "1");
  // Chain L's newest file ends about a day before the run's start: stale
  // against the clock, not against the directory.
  const std::vector<TChainFreshness> rows = ChainFreshness(record, RunClockMoment(record), 12);
  ASSERT_EQ(rows.size(), 2u);
  for (const TChainFreshness& row : rows) {
    const bool isL = row.range.last - row.range.first == 3;
    EXPECT_EQ(row.staleAgainstDirectory, !isL);
    EXPECT_TRUE(row.staleAgainstClock);
  }
  EXPECT_EQ(StaleChainWarning(record, rows[0], 12)
                .rfind("chain BR EX_TDD:4 G is stale: its newest file ", 0),
            0u);
  EXPECT_EQ(ChainFreshness(record, RunClockMoment(record), 0)[0].Stale(), false);
  const std::string page = TimelinePage(record);
  EXPECT_EQ(count(page, "<g class=\"chain stale\""), 2);
  EXPECT_EQ(count(page, "<rect class=\"lag\""), 2);
  EXPECT_EQ(count(page, "<tr class=\"stale\""), 2);
  const std::string report = JsonReport(record, {});
  EXPECT_EQ(count(report, "\"stale\": true"), 2);
  EXPECT_EQ(count(report, "\"staleChains\": 2"), 1);
  EXPECT_EQ(count(report, "\"staleAfterHours\": 12"), 1);
}

TEST(MetricsLabelValue, EscapesWhatTheFormatAsks) {
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/bgl/", "/srv/bgl/"},      {"C:\\bgl\\", "C:\\\\bgl\\\\"}, {"a\"b", "a\\\"b"},
      {"line\nbreak", "line\\nbreak"}, {"caf\xc3\xa9", "caf\xc3\xa9"}, {"bad\xff", "bad\\\\xff"},
  };
  for (const auto& [value, written] : cases) EXPECT_EQ(MetricsLabelValue(value), written) << value;
}

}  // namespace
}  // namespace vt
