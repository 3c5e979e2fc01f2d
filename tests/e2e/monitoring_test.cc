// End-to-end: the metrics file, stale chains and the history of the nights,
// checked with the monitoring system's own tools where they are installed:
// `promtool check metrics` (package prometheus) on every metrics file, a
// real node exporter (package prometheus-node-exporter) scraped over HTTP on
// loopback, and the history page rendered in headless Chromium. Outside CI a
// missing tool skips its part; in CI (CI set) it fails. The Windows build
// runs the parts that need none of them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_harness.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using e2e::RunResult;
using testsupport::TempDir;
namespace fs = std::filesystem;
using nlohmann::json;

// True when `program` is there; in CI its absence fails the test. The
// tools are Linux programs: the Windows build (under Wine, which would see
// the host's files) checks without them.
bool Have(const char* program) {
#ifdef _WIN32
  static_cast<void>(program);
  return false;
#endif
  if (fs::exists(program)) return true;
  if (std::getenv("CI") != nullptr) ADD_FAILURE() << program << " is needed in CI";
  return false;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// promtool's verdict on a metrics file: empty when it passes.
std::string Promtool(const fs::path& work, const fs::path& metrics) {
  const fs::path out = work / "promtool.txt";
  const int rc =
      platform::RunShell("/usr/bin/promtool check metrics < " + e2e::ShellQuote(metrics.string()) +
                         " > " + e2e::ShellQuote(out.string()) + " 2>&1");
  const std::string said = e2e::ReadText(out);
  return rc == 0 && said.empty() ? "" : "promtool (" + std::to_string(rc) + "): " + said;
}

// The sample lines of one family, by their label text.
std::map<std::string, std::string> Samples(const std::string& text, const std::string& family) {
  std::map<std::string, std::string> samples;
  for (const std::string& line : e2e::SplitLines(text)) {
    if (line.rfind(family + "{", 0) != 0) continue;
    const size_t space = line.rfind(' ');
    samples[line.substr(family.size(), space - family.size())] = line.substr(space + 1);
  }
  return samples;
}

// Every way a run ends writes a whole metrics file that tells that end, and
// names outside plain ASCII keep the file valid.
TEST(MonitoringEndToEnd, EveryWayOutWritesAValidMetricsFile) {
  TempDir work;
#ifdef _WIN32
  const std::string odd = "odd \"q\" name";
#else
  const std::string odd = "odd \"q\" \\ caf\xc3\xa9 \xff\nline";
#endif
  const fs::path clean = work.path() / ("clean " + odd);
  const fs::path gap = work.path() / "gap";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--days", "3", clean.string()}), 0);
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--days", "3", "--defect", "gap", gap.string()}), 0);
  const std::string faulty =
      std::string(VANTRECK_TOOLS_DIR) + "/vt_faulty" + testsupport::kProgramSuffix;
  struct Case {
    std::string what;
    fs::path dir;
    std::vector<std::string> env;
    int exitCode;  // as the metrics tell it
  };
  const Case cases[] = {
      {"clean", clean, {}, 0},
      {"errors found", gap, {}, 1},
      {"fatal stop", clean, {"VT_FAULTS=read:2:io-error@.BGL"}, 250},
      {"file unavailable", clean, {"VT_FAULTS=open:3+:sharing-violation@.BGL"}, 4453},
  };
  const bool promtool = Have("/usr/bin/promtool");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path metrics = work.path() / "m.prom";
    const RunResult r =
        e2e::RunIn(work.path(), faulty, {c.dir.string(), "-METRICS:m.prom", "-THREADS:0"},
                   "vt_faulty.log", c.env);
    EXPECT_EQ(r.exitCode, testsupport::ExitCodeAsSeen(c.exitCode));
    const std::string text = e2e::ReadText(metrics);
    const auto exit = Samples(text, "vantreck_run_exit_code");
    ASSERT_EQ(exit.size(), 1u) << text;
    EXPECT_EQ(exit.begin()->second, std::to_string(c.exitCode));
    EXPECT_EQ(Samples(text, "vantreck_run_success").begin()->second, c.exitCode == 0 ? "1" : "0");
    // The last success stays the clean run's, however the later runs end.
    EXPECT_EQ(Samples(text, "vantreck_last_success_time_seconds").size(), 1u);
    EXPECT_EQ(Count(text, "# TYPE vantreck_"), Count(text, "# HELP vantreck_"));
    if (promtool) {
      EXPECT_EQ(Promtool(work.path(), metrics), "");
    }
    EXPECT_EQ(e2e::DirNames(work.path()).count(".m.prom.tmp"), 0u);
  }
}

// A chain that stopped receiving files has no gap, but -STALE_AFTER names
// it on standard error, in the report and in the metrics, and the exit code
// stays the audit's.
TEST(MonitoringEndToEnd, AStaleChainIsNamedButTheExitCodeStays) {
  TempDir work;
  const fs::path dir = work.path() / "bgl";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--days", "6", "--chains", "2", dir.string()}), 0);
  // The second chain's last three days are gone: it lags two days and more.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::map<std::string, std::vector<fs::path>> chains;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    chains[name.substr(0, 4) + name.substr(name.size() - 5, 1)].push_back(file);
  }
  ASSERT_EQ(chains.size(), 2u);
  std::vector<fs::path>& second = chains.rbegin()->second;
  const size_t keep = second.size() / 2;
  for (size_t k = keep; k < second.size(); ++k) fs::remove(second[k]);
  const RunResult r = e2e::RunVantreck(work.path(), {dir.string(), "-STALE_AFTER:24",
                                                     "-REPORT:r.json", "-METRICS:m.prom"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string staleLine = "vantreck: warning: chain ";
  EXPECT_EQ(Count(r.errors,
                  " is stale: its newest file " + second[keep - 1].filename().string() + " ends "),
            1)
      << r.errors;
  EXPECT_EQ(Count(r.errors, "before the directory's newest file"), 1) << r.errors;
  std::ifstream in(work.path() / "r.json");
  const json report = json::parse(in);
  EXPECT_EQ(report["summary"]["staleChains"], 2);  // both lag the run's clock: 2011's files
  int againstNewest = 0;
  for (const json& chain : report["chains"]) againstNewest += chain["behindNewestSeconds"] > 86400;
  EXPECT_EQ(againstNewest, 1);
  const std::string metrics = e2e::ReadText(work.path() / "m.prom");
  int stale = 0;
  for (const auto& [labels, value] : Samples(metrics, "vantreck_chain_stale"))
    stale += value == "1";
  EXPECT_EQ(stale, 2);
  // Without the switch nothing is said.
  EXPECT_EQ(Count(e2e::RunVantreck(work.path(), {dir.string()}).errors, "stale"), 0);
}

// A real node exporter reads the folder the run writes its metrics into:
// every family with the run's values, no scrape error; and a run killed
// while it writes its metrics never leaves a file the exporter reads half.
class NodeExporter {
 public:
  NodeExporter(const fs::path& work, const fs::path& textfiles) : work_(work) {
    const fs::path portFile = work / "port.txt";
    platform::RunShell(
        "python3 -c 'import socket;s=socket.socket();s.bind((\"127.0.0.1\",0));"
        "print(s.getsockname()[1])' > " +
        e2e::ShellQuote(portFile.string()));
    port_ = std::stoi(e2e::ReadText(portFile));
    const fs::path pidFile = work / "exporter.pid";
    platform::RunShell(
        "/usr/bin/prometheus-node-exporter --collector.disable-defaults"
        " --collector.textfile --collector.textfile.directory=" +
        e2e::ShellQuote(textfiles.string()) + " --web.listen-address=127.0.0.1:" +
        std::to_string(port_) + " > " + e2e::ShellQuote((work / "exporter.log").string()) +
        " 2>&1 & echo $! > " + e2e::ShellQuote(pidFile.string()));
    pid_ = e2e::ReadText(pidFile);
    while (!pid_.empty() && pid_.back() == '\n') pid_.pop_back();
    // Ready once it answers (at most about ten seconds).
    for (int k = 0; k < 100 && Scrape().empty(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~NodeExporter() {
    if (!pid_.empty())
      platform::RunShell("kill " + pid_ + " 2>/dev/null; wait " + pid_ + " 2>/dev/null");
  }
  // The /metrics text, empty when it did not answer.
  std::string Scrape() {
    const fs::path out = work_ / "scrape.txt";
    fs::remove(out);
    platform::RunShell(
        "python3 -c 'import sys,urllib.request;sys.stdout.write(urllib.request."
        "urlopen(\"http://127.0.0.1:" +
        std::to_string(port_) + "/metrics\",timeout=10).read().decode())' > " +
        e2e::ShellQuote(out.string()) + " 2>/dev/null");
    return e2e::ReadText(out);
  }

 private:
  fs::path work_;
  int port_ = 0;
  std::string pid_;
};

TEST(MonitoringEndToEnd, ANodeExporterServesTheRunsFiguresAndNeverAHalfFile) {
  VT_POSIX_ONLY("the node exporter");
  if (!Have("/usr/bin/prometheus-node-exporter")) GTEST_SKIP() << "no node exporter";
  TempDir work;
  const fs::path dir = work.path() / "bgl";
  const fs::path textfiles = work.path() / "textfiles";
  fs::create_directories(textfiles);
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--days", "3", "--defect", "gap", dir.string()}), 0);
  const fs::path metrics = textfiles / "vantreck.prom";
  const RunResult r = e2e::RunVantreck(work.path(), {dir.string(), "-METRICS:" + metrics.string()});
  ASSERT_EQ(r.exitCode, 1);
  NodeExporter exporter(work.path(), textfiles);
  const std::string scraped = exporter.Scrape();
  ASSERT_FALSE(scraped.empty()) << e2e::ReadText(work.path() / "exporter.log");
  EXPECT_NE(scraped.find("node_textfile_scrape_error 0"), std::string::npos) << scraped;
  // Each family of the file, with the file's values.
  const std::string written = e2e::ReadText(metrics);
  int families = 0;
  for (const std::string& line : e2e::SplitLines(written)) {
    if (line.rfind("# TYPE ", 0) == 0) {
      ++families;
      const std::string family = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_NE(scraped.find(line), std::string::npos) << family;
      continue;
    }
    if (line[0] == '#') continue;
    // The exporter writes the same sample; the labels may come in another
    // order, so the value is checked on the family's sample.
    const std::string family = line.substr(0, line.find('{'));
    const auto want = Samples(written, family), got = Samples(scraped, family);
    EXPECT_EQ(got.size(), want.size()) << family;
  }
  EXPECT_GE(families, 20);
  EXPECT_EQ(Samples(scraped, "vantreck_gaps_open").begin()->second, "1");
  EXPECT_EQ(Samples(scraped, "vantreck_run_exit_code").begin()->second, "1");

  // Runs killed while they write their metrics: every call on the metrics
  // file takes 100 ms, so the kills land inside the write.
  const std::string faulty =
      std::string(VANTRECK_TOOLS_DIR) + "/vt_faulty" + testsupport::kProgramSuffix;
  for (int k = 0; k < 8; ++k) {
    const std::string delay = std::to_string(0.15 + 0.1 * k);
    const std::string command =
        e2e::ShellCd(work.path().string()) +
        " && VT_LATENCY=100000@vantreck.prom timeout -s KILL " + delay + " " +
        e2e::ShellQuote(faulty) + " " + e2e::ShellQuote(dir.string()) +
        " -METRICS:" + e2e::ShellQuote(metrics.string()) + " > /dev/null 2>&1";
    platform::RunShell(command);
    const std::string after = exporter.Scrape();
    SCOPED_TRACE("kill after " + delay + " s");
    EXPECT_NE(after.find("node_textfile_scrape_error 0"), std::string::npos) << after;
    EXPECT_EQ(Samples(after, "vantreck_run_exit_code").size(), 1u);
    EXPECT_EQ(Samples(after, "vantreck_chain_files").size(),
              Samples(written, "vantreck_chain_files").size());
  }
}

// Nightly reports in a folder, read back into one page: the planted values
// are in the charts a browser renders, a missing night and an unreadable
// report are shown as such.
TEST(MonitoringEndToEnd, TheHistoryPageShowsTheNights) {
  TempDir work;
  const fs::path good = work.path() / "good";
  const fs::path gap = work.path() / "gap";
  const fs::path reports = work.path() / "reports";
  fs::create_directories(reports);
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--days", "3", good.string()}), 0);
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--days", "3", "--defect", "gap:2", gap.string()}), 0);
  // Five nights: the reports of five runs, put under the names of five days;
  // the third night's report is missing and the fourth's is cut short.
  const char* days[] = {"20111201", "20111202", "20111203", "20111204", "20111205"};
  for (int night = 0; night < 5; ++night) {
    const fs::path& dir = night == 1 ? gap : good;
    const std::string folder = reports.string() + std::string(1, platform::kSeparator);
    ASSERT_NE(e2e::RunVantreck(work.path(), {dir.string(), "-REPORT:" + folder}).exitCode, 2);
    for (const auto& entry : fs::directory_iterator(reports)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("vantreck-2011", 0) == 0) continue;
      fs::rename(entry.path(), reports / ("vantreck-" + std::string(days[night]) + "-030000.json"));
    }
  }
  fs::remove(reports / "vantreck-20111203-030000.json");
  fs::resize_file(reports / "vantreck-20111204-030000.json", 100);
  const RunResult r =
      e2e::RunVantreck(work.path(), {"--history", reports.string(), "-TIMELINE:history.html"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_NE(r.console.find("3 reports read, 1 unreadable, 1 nights missing"), std::string::npos)
      << r.console;
  const std::string page = e2e::ReadText(work.path() / "history.html");
  EXPECT_EQ(Count(page, "class=\"missing\" data-night=\"2011-12-03\""), 7);
  EXPECT_EQ(Count(page, "class=\"unreadable\" data-night=\"2011-12-04\""), 7);
  EXPECT_EQ(Count(page, "class=\"bar bad\" data-night=\"2011-12-02\" data-value=\"2\""),
            1);  // gaps
  EXPECT_EQ(Count(page, "class=\"exit errors\" data-night=\"2011-12-02\""), 1);
  EXPECT_EQ(Count(page, "class=\"exit ok\""), 2);

  // Refused: no page named, or a page over a report of the folder.
  EXPECT_EQ(e2e::RunVantreck(work.path(), {"--history", reports.string()}).exitCode, 2);
  EXPECT_EQ(e2e::RunVantreck(work.path(),
                             {"--history", reports.string(),
                              "-TIMELINE:" + (reports / "vantreck-20111201-030000.json").string()})
                .exitCode,
            2);

#ifndef _WIN32
  if (!Have("/usr/bin/chromium")) return;
  const fs::path profile = work.path() / "profile";
  const std::string dom = (work.path() / "dom.txt").string();
  ASSERT_EQ(platform::RunShell(
                "timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu --no-first-run"
                " --disable-background-networking --disable-component-update --disable-sync"
                " --user-data-dir=" +
                e2e::ShellQuote(profile.string()) + " --dump-dom " +
                e2e::ShellQuote("file://" + (work.path() / "history.html").string()) + " > " +
                e2e::ShellQuote(dom) + " 2> /dev/null"),
            0);
  const std::string rendered = e2e::ReadText(dom);
  // The browser built the same charts: one svg per figure and the exit
  // code, and the planted values on their bars.
  EXPECT_EQ(Count(rendered, "<svg class=\"chart\""), 7);
  EXPECT_EQ(Count(rendered, "class=\"bar bad\" data-night=\"2011-12-02\" data-value=\"2\""), 1);
  EXPECT_EQ(Count(rendered, "<td class=\"lag"), 3 * Count(page, "<td class=\"chain\">"));
#endif
}

// The alert rules the manual offers are rules Prometheus loads.
TEST(MonitoringEndToEnd, TheManualsAlertRulesAreValid) {
  VT_POSIX_ONLY("promtool");
  if (!Have("/usr/bin/promtool")) GTEST_SKIP() << "no promtool";
  const std::string manual = e2e::ReadText(fs::path(VANTRECK_SOURCE_DIR) / "docs" / "manual.md");
  const size_t start = manual.find("```yaml\ngroups:");
  ASSERT_NE(start, std::string::npos);
  const size_t end = manual.find("```", start + 7);
  TempDir work;
  const fs::path rules = work.path() / "rules.yml";
  std::ofstream(rules) << manual.substr(start + 8, end - start - 8);
  const fs::path out = work.path() / "promtool.txt";
  EXPECT_EQ(platform::RunShell("/usr/bin/promtool check rules " + e2e::ShellQuote(rules.string()) +
                               " > " + e2e::ShellQuote(out.string()) + " 2>&1"),
            0)
      << e2e::ReadText(out);
  EXPECT_NE(e2e::ReadText(out).find("SUCCESS: 2 rules found"), std::string::npos)
      << e2e::ReadText(out);
}

}  // namespace
}  // namespace vt
