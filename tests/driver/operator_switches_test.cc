// The operator's switch grammar (every form is the switch, a look-alike of a
// safety switch is refused) and the refusal of report and timeline targets
// that lie on data.
#include "driver/operator_switches.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/settings.h"
#include "driver/switch_table.h"
#include "driver_test_support.h"
#include "outputs/run_outputs.h"
#include "platform/platform.h"
#include "runtime/run_log.h"
#include "support/os_skip.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeCommandLine;

// What a command line does, as far as the switches decide it.
enum class Outcome { kRun, kHelp, kVersion, kDryRun, kQuiet, kRefused };

// The order of the checks is the precedence the cases rely on: help, then version, then refusals,
// then dry run, then quiet. For example, `--dryrun` after `bgl -DX` is refused, but `--dryrun -h`
// gives kHelp because the help check answers first. Settings are evaluated only when nothing was
// refused.
Outcome OutcomeOf(const std::vector<std::string>& params) {
  // The functions below take no parameters from here; they see the ones this object sets. It has
  // to live until the return, when its destructor clears the command line for the next case.
  FakeCommandLine cmd(params);
  if (IsHelpRequest()) return Outcome::kHelp;
  if (IsVersionRequest()) return Outcome::kVersion;
  if (!SwitchRefusals().empty()) return Outcome::kRefused;
  const TRunSettings settings = EvaluateSettings();
  if (settings.dryRun) return Outcome::kDryRun;
  if (settings.quiet) return Outcome::kQuiet;
  return Outcome::kRun;
}

// The prefix is part of the form: `-DRYRUN` and `--dry-run` are the switch, while `--dryrun` and
// `-dry-run` are refused. A value never turns a switch off, so `-DryRun:no` is still a dry run.
// Words inside a value or a path do not count as look-alikes, as `-MERGE_PATH:/data/help/dry-run`
// and `data/--dryrun` show.
TEST(SwitchGrammar, EveryFormIsTheSwitchAndALookAlikeOfASafetySwitchIsRefused) {
  struct Case {
    // Without the program name, which FakeCommandLine puts in front.
    std::vector<std::string> params;
    Outcome outcome;
  } cases[] = {
      // Help and version in every form the grammar admits, values included.
      {{"--help"}, Outcome::kHelp},
      {{"-h=yes"}, Outcome::kHelp},
      {{"-?:1"}, Outcome::kHelp},
      {{"-HELP:x"}, Outcome::kHelp},
      {{"--HELP=1"}, Outcome::kHelp},
      {{"bgl", "-DX", "-Help"}, Outcome::kHelp},
      {{"--dryrun", "-h"}, Outcome::kHelp},  // help touches nothing either
      {{"--version"}, Outcome::kVersion},
      {{"-VERSION:1"}, Outcome::kVersion},
      {{"--Version=x", "-DX"}, Outcome::kVersion},
      // The dry run and -QUIET likewise.
      {{"bgl", "-DX", "-DRYRUN"}, Outcome::kDryRun},
      {{"bgl", "-DX", "-dryrun"}, Outcome::kDryRun},
      {{"bgl", "-DX", "--dry-run"}, Outcome::kDryRun},
      {{"bgl", "-DX", "--DRY-RUN"}, Outcome::kDryRun},
      {{"bgl", "-DX", "--dry-run=yes"}, Outcome::kDryRun},
      {{"bgl", "-DX", "-DryRun:no"}, Outcome::kDryRun},
      {{"bgl", "'--dry-run'"}, Outcome::kDryRun},
      {{"bgl", "-QUIET"}, Outcome::kQuiet},
      {{"bgl", "--quiet"}, Outcome::kQuiet},
      {{"bgl", "-quiet:1"}, Outcome::kQuiet},
      // Look-alikes of the safety switches, whatever their prefix.
      {{"bgl", "-DX", "--dryrun"}, Outcome::kRefused},
      {{"bgl", "-DX", "--DRYRUN"}, Outcome::kRefused},
      {{"bgl", "-DX", "-DRY_RUN"}, Outcome::kRefused},
      {{"bgl", "-DX", "-dry-run"}, Outcome::kRefused},
      {{"bgl", "-DX", "-DRYRN"}, Outcome::kRefused},
      {{"bgl", "-DX", "-DRYRUNS"}, Outcome::kRefused},
      {{"bgl", "-DX", "-no-dry-run-please"}, Outcome::kRefused},
      {{"bgl", "-DX", "---dry-run"}, Outcome::kRefused},
      {{"bgl", "-DX", "--dry_run=yes"}, Outcome::kRefused},
      {{"bgl", "-DX",
        "\xE2\x80\x93"
        "dry-run"},
       Outcome::kRefused},  // en dash
      {{"bgl", "-DX",
        "\xE2\x80\x94"
        "DRYRUN"},
       Outcome::kRefused},  // em dash
      {{"bgl", "-DX", "-hlep"}, Outcome::kRefused},
      {{"bgl", "-DX", "-HEL"}, Outcome::kRefused},
      {{"bgl", "-DX", "--helpme"}, Outcome::kRefused},
      {{"bgl", "-VERSON"}, Outcome::kRefused},
      {{"bgl", "--versions"}, Outcome::kRefused},
      {{"bgl", "-REPORTS:r.json"}, Outcome::kRefused},
      {{"bgl", "-REPORT_FILE:r.json"}, Outcome::kRefused},
      {{"bgl", "--report=r.json"}, Outcome::kRefused},
      {{"bgl", "-TIMELINES:t.html"}, Outcome::kRefused},
      {{"bgl", "-TIME_LINE:t.html"}, Outcome::kRefused},
      // Legitimate switches and parameters are never refused.
      {{"bgl", "-A", "-DX", "-MX", "-LI", "-a:", "-dx="}, Outcome::kRun},
      {{"bgl", "-MERGE_PER_DAY:3", "-MERGE_ALL", "-MERGE_PATH:/data/help/dry-run"}, Outcome::kRun},
      {{"bgl", "-REPORT:dry-run-report.json", "-TIMELINE:help.html"}, Outcome::kRun},
      {{"bgl", "-REPORT", "-TIMELINE:"}, Outcome::kRun},
      {{"bgl", "-MERGE_PER_DAYS:5", "-Q", "-X"}, Outcome::kRun},  // unknown: warned about
      {{"help"}, Outcome::kRun},                                  // a directory named so
      {{"dry-run", "report", "--"}, Outcome::kRun},
      {{"data/--dryrun", "-A"}, Outcome::kRun},
  };
  for (const Case& c : cases) {
    // The parameters are printed because every case fails on this same line.
    EXPECT_EQ(OutcomeOf(c.params), c.outcome) << testing::PrintToString(c.params);
  }
}

// The refusals come in command-line order, each quoting its parameter as typed. The list does not
// stop at the first one, and the valid `-A` between the two adds nothing.
TEST(SwitchGrammar, ARefusalNamesTheParameterAndTheAcceptedForms) {
  FakeCommandLine cmd({"bgl", "-DRY_RUN", "-A", "-hlep"});
  EXPECT_EQ(SwitchRefusals(),
            (std::vector<std::string>{
                "refused: -DRY_RUN is no switch of this program; a dry run is -DRYRUN or "
                "--dry-run (any letter case, a value may follow after : or =); nothing was done",
                "refused: -hlep is no switch of this program; help is -HELP, -H, -? or --help "
                "(any letter case, a value may follow after : or =); nothing was done"}));
}

// The usage text names every switch of the table, with its help, and fits a
// terminal.
TEST(SwitchTable, UsageTextListsEveryRowWithItsHelpWithinEightyColumns) {
  const std::string usage = UsageText();
  const size_t from = usage.find("\nSwitches:\n"), to = usage.find("\nExit codes:\n");
  // A missing switches heading gives npos, the largest size_t, so it fails here too and substr is
  // never called with it.
  ASSERT_LT(from, to);
  const std::string items = usage.substr(from, to - from);
  for (const TSwitch& row : SwitchTable()) {
    // The newline and two blanks tie the match to the start of a line, so a switch merely
    // mentioned in another row's help is not taken for its own entry.
    const std::string item = "\n  " + UsageItem(row);
    const size_t at = items.find(item);
    ASSERT_NE(at, std::string::npos) << item;
    // A blank or newline here shows that the whole item was matched and not the beginning of a
    // longer one.
    const char after = items[at + item.size()];
    EXPECT_TRUE(after == ' ' || after == '\n') << item;
    std::string help = row.help;
    // The table's help has bare line breaks, while the usage text indents continuation lines by 22
    // blanks. The step of 23 is the newline plus those blanks; without a step the search would
    // find the same newline again for ever.
    for (size_t pos = 0; (pos = help.find('\n', pos)) != std::string::npos; pos += 23) {
      help.replace(pos, 1, "\n" + std::string(22, ' '));
    }
    // Searching from `at` keeps an earlier row's help from matching. The added newline requires
    // the help to end its line; for the last row that takes a blank line before the exit codes,
    // since `items` stops short of the newline in front of that heading.
    EXPECT_NE(items.find(help + "\n", at), std::string::npos) << help;
  }
  // The two layouts: help starts at column 22. `-MERGE_PER_DAY[:N]` has 18 characters, and with
  // two blanks on either side it just fits (2 + 18 + 2 = 22). The help forms take 2 + 21 = 23
  // columns, so their text moves to the next line.
  EXPECT_NE(items.find("\n  -MERGE_PER_DAY[:N]  Merge"), std::string::npos);
  EXPECT_NE(items.find("\n  -HELP, -H, -?, --help\n" + std::string(22, ' ') + "Show"),
            std::string::npos);
  // The line break is part of the expected text, so rewrapping this paragraph in the usage text
  // fails here.
  EXPECT_NE(usage.find("Merging and retention run only when\nthe audit found no error."),
            std::string::npos);
  // The walk relies on the usage text ending in a newline: the last step then brings `line` to
  // usage.size() and ends the loop.
  for (size_t line = 0; line < usage.size();) {
    const size_t end = usage.find('\n', line);
    EXPECT_LE(end - line, 79u) << usage.substr(line, end - line);
    line = end + 1;
  }
}

// A path the OS cannot be given as a name is refused before anything runs,
// never audited as an empty directory or written nowhere. Only Windows has
// such texts (names there are UTF-16; "\xE9" alone is no UTF-8); POSIX names
// are bytes.
TEST(NameRefusals, PathsTheOsCannotNameAreRefused) {
  // The settings are filled directly, so no switch parsing comes between these bytes and the
  // check.
  TRunSettings settings;
  settings.directory = "bgl-\xe9\\";
  settings.merge.mergePath = "merged-\xe4\xb8\xad\\";  // UTF-8: named as it is
  // A hex escape takes in all hex digits that follow it, so the next character must not be one;
  // here the dot ends it.
  settings.reportPath = "r\xff.json";
  settings.timelinePath = "page.html";
#ifdef _WIN32
  // Directory first, then report. The merge path and the page are valid UTF-8 and add no entry.
  const std::vector<std::string> expected = {
      "refused: directory bgl-\xe9\\ cannot be given to the system as a name (the name is not "
      "valid UTF-8); nothing was done",
      "refused: -REPORT target r\xff.json cannot be given to the system as a name (the name is "
      "not valid UTF-8); nothing was done"};
#else
  const std::vector<std::string> expected;
#endif
  EXPECT_EQ(NameRefusals(settings), expected);
}

// Every form of every row is known to the warnings and the refusals, and is
// read as that row.
TEST(SwitchTable, EveryFormOfEveryRowIsTheSwitch) {
  for (const TSwitch& row : SwitchTable()) {
    std::vector<std::string> forms;
    for (std::string_view name : row.names) forms.push_back("-" + std::string(name));
    // A row may have no long name; a bare `--` must not be tried as a form.
    if (!row.longName.empty()) forms.push_back("--" + std::string(row.longName));
    for (const std::string& form : forms) {
      // Rows that take a value, needed or optional, are tried with `:x`, and that `x` must come
      // back from FindRow. The others are tried bare and must give an empty value.
      const std::string param = row.value == TSwitchValue::kNone ? form : form + ":x";
      FakeCommandLine cmd({"bgl", param});
      std::string value;
      EXPECT_TRUE(FindRow(row, value)) << param;
      EXPECT_EQ(value, row.value == TSwitchValue::kNone ? "" : "x") << param;
      // An exact form must not be caught by the look-alike check, however near it is to another
      // switch's name.
      EXPECT_TRUE(SwitchRefusals().empty()) << param;
      for (const std::string& warning : CommandLineWarnings(EvaluateSettings())) {
        // Only the unknown-switch warning fails the test; a warning of another kind is let
        // through.
        EXPECT_EQ(warning.find("unknown switch"), std::string::npos) << warning;
      }
    }
  }
}

// Each output of the output table is asked for by a switch of the switch
// table that fills the output's target.
TEST(SwitchTable, EveryOutputHasTheSwitchThatNamesItsTarget) {
  for (const TOutputKind& output : OutputKinds()) {
    const std::string option(output.option);
    // The option is spelled with its dash, as in `-REPORT`, and the lookup takes the name without
    // it.
    const TSwitch* row = SwitchNamed(option.substr(1));
    ASSERT_NE(row, nullptr) << option;
    EXPECT_EQ(row->value, TSwitchValue::kNeeded) << option;
    FakeCommandLine cmd({"bgl", option + ":target"});
    // `output.path` is a pointer to a settings member. As this switch is the only one given, an
    // output row pointing at another output's field would not read `target` here.
    EXPECT_EQ(EvaluateSettings().*output.path, "target") << option;
  }
}

// Keeps three places apart: the audited directory `dir` with one source file, the merge directory
// `merged` inside `work` with one merged file, and the log directory of the base class. Targets
// directly in `work` therefore lie beside the data and are allowed.
class OutputRefusalsTest : public testsupport::DriverTest {
 protected:
  void SetUp() override {
    // The base sets the log directory, which the run log case needs; this override would otherwise
    // replace that step.
    DriverTest::SetUp();
    fs::create_directory(work.path() / "merged");
    // The unnamed stream is closed at the end of the statement, so the file is complete on disk
    // before a test looks at it.
    std::ofstream(dir.path() / kSource) << "source";
    std::ofstream(work.path() / "merged" / kMerged) << "merged";
    settings.directory = dir.WithSeparator();
    settings.merge.mergePath = Path("merged") + sep;
  }
  std::string Path(const std::string& name) const { return (work.path() / name).string(); }

  // The refusals for a report and a page at these targets.
  std::vector<std::string> Refusals(const std::string& report, const std::string& page) {
    // Both targets are overwritten on each call, so nothing carries over from the case before; an
    // empty string means that output is not asked for.
    settings.reportPath = report;
    settings.timelinePath = page;
    return OutputRefusals(settings);
  }

  static constexpr const char* kSource = "BRA420111001075959L.BGL";
  static constexpr const char* kMerged = "BRA420111002000000L.BGL";
  const std::string sep = std::string(1, platform::kSeparator);
  testsupport::TempDir work;
  TRunSettings settings;
};

// Each refused target gets one reason even when several hold: the merged file also lies in the
// merge directory, but only its BGL name is reported. That name test ignores letter case and
// trailing dots and blanks, as `x.Bgl. ` shows.
TEST_F(OutputRefusalsTest, TargetsOnDataAreRefusedWithTheirReason) {
  const std::string kTail = "; an output is never written over data, nothing was done";
  const std::string audited = dir.WithSeparator(), merged = Path("merged") + sep;
  // Neither the name nor the folder of this link points to the data; only the identity of the file
  // gives it away.
  fs::create_hard_link(dir.path() / kSource, Path("hard.json"));
  // Lets `sub/../same.json` lead back to `same.json`. Neither target exists as a file, so the two
  // have to be matched by path.
  fs::create_directory(Path("sub"));
  struct Case {
    std::string report, page;
    // The report's refusal comes before the page's.
    std::vector<std::string> refusals;
  } cases[] = {
      {merged + kMerged,
       "",
       {"refused: -REPORT target " + merged + kMerged + " names a BGL file (*.BGL)" + kTail}},
      {"",
       Path("new.bgl"),
       {"refused: -TIMELINE target " + Path("new.bgl") + " names a BGL file (*.BGL)" + kTail}},
      {Path("x.Bgl. "),
       "",
       {"refused: -REPORT target " + Path("x.Bgl. ") + " names a BGL file (*.BGL)" + kTail}},
      {RunLogPath(),
       "",
       {"refused: -REPORT target " + RunLogPath() + " is the run log " + RunLogPath() + kTail}},
      {Path("same.json"),
       Path("sub") + sep + ".." + sep + "same.json",
       {"refused: -REPORT target " + Path("same.json") + " is the -TIMELINE target too" + kTail,
        "refused: -TIMELINE target " + Path("sub") + sep + ".." + sep + "same.json" +
            " is the -REPORT target too" + kTail}},
      {audited + "report.json",
       "",
       {"refused: -REPORT target " + audited + "report.json" + " lies in the audited directory " +
        audited + kTail}},
      {"",
       merged + "page.html",
       {"refused: -TIMELINE target " + merged + "page.html" + " lies in the merge directory " +
        merged + kTail}},
      {Path("hard.json"),
       "",
       {"refused: -REPORT target " + Path("hard.json") + " is the same file as " + audited +
        kSource + " of the audited directory" + kTail}},
      {dir.path().string(),
       "",
       {"refused: -REPORT target " + dir.path().string() + " is the audited directory " + audited +
        kTail}},
      // Targets beside the data are written.
      {Path("report.json"), Path("page.html"), {}},
      {Path("sub") + sep + "report.json", Path("report.html"), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Refusals(c.report, c.page), c.refusals) << c.report << " | " << c.page;
  }
}

TEST_F(OutputRefusalsTest, LinksAndOtherNamesOfTheDataAreSeen) {
  VT_POSIX_ONLY("symbolic links");
  fs::create_symlink(Path("merged") + sep + kMerged, Path("link.json"));
  // `page.html` does not exist behind this alias, so the refusal has to come from resolving its
  // folder. The message keeps the target as typed and names the audited directory by its own path.
  fs::create_directory_symlink(dir.path(), Path("alias"));
  fs::create_symlink(Path("nowhere"), Path("dangling.json"));
  const std::string kTail = "; an output is never written over data, nothing was done";
  EXPECT_EQ(Refusals(Path("link.json"), ""),
            (std::vector<std::string>{"refused: -REPORT target " + Path("link.json") +
                                      " is the same file as " + Path("merged") + sep + kMerged +
                                      " of the merge directory" + kTail}));
  EXPECT_EQ(Refusals("", Path("alias") + sep + "page.html"),
            (std::vector<std::string>{"refused: -TIMELINE target " + Path("alias") + sep +
                                      "page.html lies in the audited directory " +
                                      dir.WithSeparator() + kTail}));
  // The link leads to a missing name directly in `work`, beside the data, so being a link is no
  // reason for a refusal.
  EXPECT_EQ(Refusals(Path("dangling.json"), ""), std::vector<std::string>{});
}

}  // namespace
}  // namespace vt
