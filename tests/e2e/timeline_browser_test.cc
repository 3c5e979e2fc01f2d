// End-to-end: the timeline page rendered by a real browser (headless
// Chromium). Outside CI the test is skipped when Chromium is not installed;
// in CI (environment variable CI set) a missing browser is a failure. The
// Windows build skips it: the browser there would be the host's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using e2e::RunResult;
using testsupport::TempDir;
namespace fs = std::filesystem;

const char kChromium[] = "/usr/bin/chromium";

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs headless Chromium on `page` with `mode` (--dump-dom or
// --screenshot=PATH); answers its standard output.
std::string Chromium(const fs::path& work, const fs::path& page, const std::string& mode) {
  const fs::path profile = work / "profile";
  fs::create_directories(profile);
  const std::string command =
      "timeout 120 " + std::string(kChromium) +
      " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
      " --disable-component-update --disable-sync --hide-scrollbars --window-size=1400,400"
      " --user-data-dir=" + e2e::ShellQuote(profile.string()) + " " + e2e::ShellQuote(mode) +
      " " + e2e::ShellQuote("file://" + page.string()) + " > " +
      e2e::ShellQuote((work / "dom.txt").string()) + " 2> /dev/null";
  EXPECT_EQ(platform::RunShell(command), 0) << command;
  return e2e::ReadText(work / "dom.txt");
}

TEST(TimelineBrowserEndToEnd, PageShowsChainsGapErrorRedundantFileAndLegend) {
#ifdef _WIN32
  GTEST_SKIP() << "the browser is the host's Chromium, a Linux program that a Windows build "
                  "under Wine cannot start";
#endif
  if (!fs::exists(kChromium)) {
    if (std::getenv("CI") != nullptr) FAIL() << "chromium is not installed";
    GTEST_SKIP() << "chromium is not installed";
  }
  TempDir work;
  const fs::path sample = work.path() / "sample";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--days", "20", "--defect", "gap", "--defect",
                                            "bad-eob", "--defect", "covered", sample.string()}),
            0);
  const fs::path page = work.path() / "timeline.html";
  const RunResult r =
      e2e::RunVantreck(work.path(), {sample.string(), "-TIMELINE:" + page.string()});
  ASSERT_EQ(r.exitCode, 1);
  ASSERT_TRUE(fs::exists(page));

  const std::string dom = Chromium(work.path(), page, "--dump-dom");
  // Two chains, every file a bar.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(sample)) files += entry.path().extension() == ".BGL";
  EXPECT_GT(files, 100);
  EXPECT_EQ(Count(dom, "<g class=\"chain\""), 2);
  EXPECT_EQ(Count(dom, "class=\"bar "), files + 3);  // and three in the legend
  EXPECT_EQ(Count(dom, "class=\"bar error\""), 1 + 1);
  EXPECT_EQ(Count(dom, "class=\"bar redundant\""), 1 + 1);
  EXPECT_EQ(Count(dom, "class=\"gap\""), 1 + 1);
  EXPECT_EQ(Count(dom, "class=\"gap-label\""), 1);
  EXPECT_EQ(Count(dom, "<g id=\"legend\">"), 1);
  EXPECT_NE(dom.find("<title>gap "), std::string::npos);

  // The screenshot holds more than a blank page of the same size does.
  const fs::path shot = work.path() / "shot.png", blankShot = work.path() / "blank.png";
  const fs::path blank = work.path() / "blank.html";
  std::ofstream(blank) << "<!DOCTYPE html><html><body></body></html>\n";
  Chromium(work.path(), page, "--screenshot=" + shot.string());
  Chromium(work.path(), blank, "--screenshot=" + blankShot.string());
  ASSERT_TRUE(fs::exists(shot));
  ASSERT_TRUE(fs::exists(blankShot));
  EXPECT_GT(fs::file_size(shot), 4 * fs::file_size(blankShot));
}

}  // namespace
}  // namespace vt
