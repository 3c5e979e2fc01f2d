// End-to-end: a command line that may not mean what it says is refused before
// anything happens (exit code 2, no run-log line, nothing touched); -QUIET;
// the warnings of skipped steps; help that cannot be written; the man page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "platform/platform.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using e2e::RunResult;
using testsupport::TempDir;
namespace fs = std::filesystem;

constexpr int kExitRefused = 2;
const std::string kWarn = "vantreck: warning: ";
const std::string kOverData = "; an output is never written over data, nothing was done\n";
const std::string sep(1, platform::kSeparator);

// A sample of 60 days (with -DX its older files would be deleted) and a merge
// directory that holds one merged file.
struct Tree {
  TempDir work;
  std::string sample = (work.path() / "sample").string();
  std::string merged = (work.path() / "merged").string();
  std::string mergedFile = merged + sep + "BRA420111002000000L.BGL";

  Tree() {
    EXPECT_EQ(e2e::RunGenerator(work.path(), {"--merge-dir", merged, sample}), 0);
    std::ofstream(mergedFile) << "merged data";
    for (const char* name : {"vt_bglgen.log", "out.txt", "err.txt"}) {
      fs::remove(work.path() / name);
    }
  }
  // Everything in the working directory but the captured console.
  std::map<std::string, std::string> Snapshot() const {
    auto snapshot = e2e::Snapshot(work.path());
    snapshot.erase("out.txt");
    snapshot.erase("err.txt");
    return snapshot;
  }
};

TEST(OperatorRefusalEndToEnd, RefusedCommandLinesTouchNothing) {
  Tree tree;
  const std::string& dir = tree.sample;
  fs::create_hard_link(dir + sep + "BRA420111001075959L.BGL", tree.work.path() / "copy.json");
  const std::string firstSource = dir + sep + "BRA420111001075959L.BGL";
  const std::string mergePath = "-MERGE_PATH:" + tree.merged;
  struct Case {
    std::vector<std::string> args;
    std::string errors;
  };
  const auto mistyped = [](const std::string& param, const std::string& forms) {
    return kWarn + "refused: " + param + " is no switch of this program; " + forms +
           " (any letter case, a value may follow after : or =); nothing was done\n";
  };
  const std::string dryRun = "a dry run is -DRYRUN or --dry-run";
  const std::vector<Case> cases = {
      {{dir, "-DX", "--dryrun"}, mistyped("--dryrun", dryRun)},
      {{dir, "-DX", "--DRYRUN"}, mistyped("--DRYRUN", dryRun)},
      {{dir, "-DX", "-DRY_RUN"}, mistyped("-DRY_RUN", dryRun)},
      {{dir, "-DX", "-dry-run"}, mistyped("-dry-run", dryRun)},
      {{dir, "-MX", "-hlep"}, mistyped("-hlep", "help is -HELP, -H, -? or --help")},
      {{dir, "-REPORTS:r.json"}, mistyped("-REPORTS:r.json", "a report is -REPORT:FILE")},
      {{dir, "-MX", mergePath, "-MERGE_PER_DAY", "-REPORT:" + tree.mergedFile},
       kWarn + "refused: -REPORT target " + tree.mergedFile + " names a BGL file (*.BGL)" +
           kOverData},
      {{dir, "-REPORT:vantreck.log"},
       kWarn + "refused: -REPORT target vantreck.log is the run log vantreck.log" + kOverData},
      {{dir, "-REPORT:x.json", "-TIMELINE:x.json"},
       kWarn + "refused: -REPORT target x.json is the -TIMELINE target too" + kOverData + kWarn +
           "refused: -TIMELINE target x.json is the -REPORT target too" + kOverData},
      {{dir, "-TIMELINE:" + dir + sep + "page.html"},
       kWarn + "refused: -TIMELINE target " + dir + sep +
           "page.html lies in the audited directory " + dir + sep + kOverData},
      {{dir, mergePath, "-MERGE_ALL", "-REPORT:" + tree.merged + sep + "r.json"},
       kWarn + "refused: -REPORT target " + tree.merged + sep +
           "r.json lies in the merge directory " + tree.merged + sep + kOverData},
      {{dir, "-DX", "-REPORT:copy.json"},
       kWarn + "refused: -REPORT target copy.json is the same file as " + firstSource +
           " of the audited directory" + kOverData},
  };
  const auto before = tree.Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = e2e::RunIn(tree.work.path(), VANTRECK_EXE, c.args, "vantreck.log");
    EXPECT_EQ(r.exitCode, kExitRefused);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.console, "");
    // No run log, no report, no file moved, deleted or written.
    EXPECT_TRUE(tree.Snapshot() == before);
  }
}

TEST(OperatorRefusalEndToEnd, EveryFormOfTheDryRunDeletesNothing) {
  Tree tree;
  const auto before = e2e::Snapshot(tree.sample);
  for (const char* form : {"-DRYRUN", "-dryrun:", "--dry-run", "--DRY-RUN", "--dry-run=yes"}) {
    SCOPED_TRACE(form);
    const RunResult r = e2e::RunVantreck(tree.work.path(), {tree.sample, "-DX", form});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.console.find("would delete "), std::string::npos);
    EXPECT_TRUE(e2e::Snapshot(tree.sample) == before);
  }
}

TEST(OperatorRefusalEndToEnd, AWordProcessorsDashIsRefusedToo) {
  VT_POSIX_ONLY("UTF-8 parameters through the shell");
  Tree tree;
  const auto before = tree.Snapshot();
  const RunResult r = e2e::RunIn(tree.work.path(), VANTRECK_EXE,
                                 {tree.sample, "-DX",
                                  "\xE2\x80\x93"
                                  "dry-run"},
                                 "vantreck.log");
  EXPECT_EQ(r.exitCode, kExitRefused);
  EXPECT_EQ(r.errors.rfind(kWarn + "refused: \xE2\x80\x93"
                                   "dry-run is no switch",
                           0),
            0u)
      << r.errors;
  EXPECT_TRUE(tree.Snapshot() == before);
}

// Report and page beside the data are written as before.
TEST(OperatorRefusalEndToEnd, OutputsBesideTheDataAreWritten) {
  Tree tree;
  fs::create_directory(tree.work.path() / "out");
  const RunResult r = e2e::RunVantreck(tree.work.path(), {tree.sample, "-REPORT:out/r.json",
                                                          "-TIMELINE:out" + sep + "t.html"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(fs::is_regular_file(tree.work.path() / "out" / "r.json"));
  EXPECT_TRUE(fs::is_regular_file(tree.work.path() / "out" / "t.html"));
}

// -QUIET: the lines of files with findings stay whole, every other file line
// is left out; the run log and the exit code are those of the run without it.
TEST(OperatorRefusalEndToEnd, QuietLeavesOutTheFilesWithoutFindings) {
  TempDir work;
  const std::string bad = (work.path() / "bad").string();
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--defect", "bad-eob", "--defect", "closed-gap",
                                            "--defect", "gap", bad}),
            0);
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"-A"}}) {
    std::vector<std::string> args = {bad};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult plain = e2e::RunVantreck(work.path(), args);
    fs::remove(work.path() / "vantreck.log");
    args.push_back("-QUIET");
    const RunResult quiet = e2e::RunVantreck(work.path(), args);
    fs::remove(work.path() / "vantreck.log");
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.exitCode, plain.exitCode);
    EXPECT_EQ(quiet.log, plain.log);
    EXPECT_EQ(quiet.errors, "");

    // The lines a person reads: the plain run's screen without the lines of
    // files that had nothing to say (a 25-character name column, then a span
    // and nothing after it), and without blank lines.
    const auto readable = [](const std::vector<std::string>& screen) {
      std::vector<std::string> lines;
      for (const std::string& line : screen) {
        const bool bare = line.size() == 25 + 44 && line.find(" -> ") == 25 + 2 + 19;
        if (!line.empty() && !bare) lines.push_back(line);
      }
      return lines;
    };
    const std::vector<std::string> expected = readable(plain.screen());
    EXPECT_EQ(readable(quiet.screen()), expected);
    for (const char* finding :
         {"  EOB error!  ERROR!", "  GAP!", "  gap closed!", "Gap not closed -> ERROR!!!"}) {
      EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const std::string& line) {
        return line.find(finding) != std::string::npos;
      })) << finding;
    }
    // Nothing is drawn and erased: the console is just those lines and the
    // pass's closing line.
    EXPECT_EQ(std::count(quiet.console.begin(), quiet.console.end(), '\r'), 1);
  }
}

// Skipped steps and doubtful day counts speak on standard error only.
TEST(OperatorRefusalEndToEnd, SkippedStepsAreWarnedAbout) {
  Tree tree;
  const std::string bad = (tree.work.path() / "bad").string();
  ASSERT_EQ(e2e::RunGenerator(tree.work.path(), {"--defect", "gap", bad}), 0);
  const std::string mergePath = "-MERGE_PATH:" + tree.merged;
  // An empty merge directory for the dry runs: each would merge there.
  const fs::path empty = tree.work.path() / "empty";
  fs::create_directory(empty);
  const std::string emptyPath = "-MERGE_PATH:" + empty.string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string errors;
  };
  const std::vector<Case> cases = {
      {{bad, "-MERGE_ALL", mergePath, "-MX"},
       1,
       kWarn + "errors were found: merging skipped\n" + kWarn +
           "errors were found: retention skipped, -MX moved nothing\n"},
      {{bad, "-MERGE_PER_DAY", mergePath}, 1, kWarn + "errors were found: merging skipped\n"},
      {{tree.sample, "-MERGE_PER_DAY:0", emptyPath, "-DRYRUN"},
       0,
       kWarn + "-MERGE_PER_DAY day count 0 is not positive: the merge cut-off is at or after " +
           "the start of the newest file's day\n"},
      {{tree.sample, "-MERGE_ALL:-3", emptyPath, "-DRYRUN"},
       0,
       kWarn + "-MERGE_ALL day count -3 is not positive: the merge cut-off is at or after " +
           "the start of the newest file's day\n"},
      {{tree.sample, "-MERGE_ALL:3", emptyPath, "-DRYRUN"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const RunResult r = e2e::RunVantreck(tree.work.path(), c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.errors, c.errors);
  }
}

TEST(OperatorRefusalEndToEnd, HelpThatCannotBeWrittenFails) {
  VT_POSIX_ONLY("/dev/full and a closed standard output");
  TempDir work;
  const std::string exe = testsupport::ShellQuote(VANTRECK_EXE);
  EXPECT_EQ(platform::RunShell(exe + " --help > /dev/null 2>&1"), 0);
  EXPECT_EQ(platform::RunShell(exe + " --help > /dev/full 2>/dev/null"), 1);
  EXPECT_EQ(platform::RunShell(exe + " -h=yes >&- 2>/dev/null"), 1);
  EXPECT_EQ(platform::RunShell(exe + " --version > /dev/full 2>/dev/null"), 1);
}

// The man page made from the usage text: its sections, a rendering that fits
// 80 columns, and an installation that holds what it points to.
TEST(OperatorRefusalEndToEnd, ManPageHasItsSectionsFitsAndPointsToWhatIsInstalled) {
  VT_POSIX_ONLY("man pages");
  TempDir work;
  const fs::path prefix = work.path() / "prefix";
  ASSERT_EQ(platform::RunShell(testsupport::ShellQuote(VANTRECK_CMAKE_COMMAND) + " --install " +
                               testsupport::ShellQuote(VANTRECK_TOOLS_DIR) + " --prefix " +
                               testsupport::ShellQuote(prefix.string()) + " > " +
                               testsupport::ShellQuote((work.path() / "install.txt").string())),
            0);
  const fs::path page = prefix / "share" / "man" / "man1" / "vantreck.1";
  // Where gzip is there the page is installed compressed, as Debian wants.
  if (fs::exists(page.string() + ".gz")) {
    ASSERT_EQ(platform::RunShell("gzip -d " + testsupport::ShellQuote(page.string() + ".gz")), 0);
  }
  const std::string roff = e2e::ReadText(page);
  std::vector<std::string> sections;
  for (const std::string& line : e2e::SplitLines(roff)) {
    if (line.rfind(".SH ", 0) == 0) sections.push_back(line.substr(4));
  }
  EXPECT_EQ(sections,
            (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                      "FILES", "ENVIRONMENT", "EXAMPLES", "SEE ALSO"}));
  // A switch is a minus sign, never a hyphen that a reader could not paste.
  EXPECT_NE(roff.find("\\fB\\-DRYRUN, \\-\\-dry\\-run\\fR"), std::string::npos);
  // What SEE ALSO points to is installed: the manual, and the README beside it.
  EXPECT_NE(roff.find("share/doc/vantreck/manual.md"), std::string::npos);
  EXPECT_NE(roff.find("README.md"), std::string::npos);
  for (const char* document : {"manual.md", "README.md"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "doc" / "vantreck" / document)) << document;
  }

  if (platform::RunShell("command -v man > /dev/null 2>&1") != 0) {
    // The test command installs man-db; in CI a missing man is a set-up fault.
    if (std::getenv("CI") != nullptr) FAIL() << "man is not installed (package man-db)";
    GTEST_SKIP() << "man is not installed: the rendering is not checked";
  }
  const fs::path rendered = work.path() / "page.txt";
  ASSERT_EQ(platform::RunShell("MANWIDTH=80 MAN_KEEP_FORMATTING= man -l " +
                               testsupport::ShellQuote(page.string()) + " 2>/dev/null > " +
                               testsupport::ShellQuote(rendered.string())),
            0);
  const std::string text = e2e::ReadText(rendered);
  for (const char* expected : {"EXIT STATUS", "101", "qor.tmp.log", "TEMP, TMPDIR",
                               "-QUIET, --quiet", "-HELP, -H, -?, --help", "vantreck.log"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  for (const std::string& line : e2e::SplitLines(text)) {
    size_t columns = 0;  // characters, not bytes
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
    EXPECT_LE(columns, 80u) << line;
  }
}

}  // namespace
}  // namespace vt
