// The nightly cron line as the README gives it, run the way cron runs it (sh,
// with HOME set and HOME as the working directory), on a scratch BGL tree:
// the program and the /srv/bgl directories of the line are swapped for the
// built program and the scratch tree, nothing else is changed.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "platform/platform.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using testsupport::ShellQuote;
using testsupport::TempDir;

// The command of the README's crontab line (what follows "30 2 * * * ").
std::string ReadmeCronCommand() {
  const std::string readme = e2e::ReadText(fs::path(VANTRECK_SOURCE_DIR) / "README.md");
  const std::string entry = "    30 2 * * * ";
  std::string command;
  for (const std::string& line : e2e::SplitLines(readme)) {
    if (line.rfind(entry, 0) != 0) continue;
    EXPECT_TRUE(command.empty()) << "the README has more than one crontab line";
    command = line.substr(entry.size());
  }
  return command;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct CronRun {
  std::string mail;    // standard output: what cron mails as the line's own words
  std::string errors;  // standard error: the program's warnings, the shell's complaints
};

CronRun RunAsCron(const fs::path& home, const std::string& command) {
  const fs::path out = home.parent_path() / "cron-out.txt";
  const fs::path err = home.parent_path() / "cron-err.txt";
  // Cron ignores the line's own exit status; only what it prints counts.
  platform::RunShell("cd " + ShellQuote(home.string()) +
                                    " && HOME=" + ShellQuote(home.string()) + " sh -c " +
                                    ShellQuote(command) + " > " + ShellQuote(out.string()) +
                                    " 2> " + ShellQuote(err.string()));
  return {e2e::ReadText(out), e2e::ReadText(err)};
}

TEST(ReadmeCronLine, MailsOnlyWhenSomeoneMustActAndNeedsItsWorkingFolder) {
  VT_POSIX_ONLY("cron and sh");
  TempDir work;
  const fs::path bgl = work.path() / "bgl";
  const fs::path home = work.path() / "home";
  fs::create_directories(home);
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--merge-dir", (bgl / "merged").string(),
                                            (bgl / "inbox").string()}),
            0);
  const std::string line = ReadmeCronCommand();
  ASSERT_FALSE(line.empty()) << "no crontab line in the README";
  // The line's paths are not quoted, so the scratch tree's must need no quotes.
  ASSERT_EQ(bgl.string().find_first_of(" '\"\\$"), std::string::npos) << bgl;
  const std::string command =
      Replaced(Replaced(line, "/usr/bin/vantreck", ShellQuote(VANTRECK_EXE)), "/srv/bgl",
               bgl.string());
  const fs::path folder = home / "vantreck";

  // Its set-up, then the first night: a clean run says nothing.
  ASSERT_EQ(platform::RunShell("HOME=" + ShellQuote(home.string()) +
                               " sh -c 'mkdir -p \"$HOME/vantreck\"'"),
            0);
  CronRun night = RunAsCron(home, command);
  EXPECT_EQ(night.mail, "");
  EXPECT_EQ(night.errors, "");
  EXPECT_TRUE(fs::is_regular_file(folder / "vantreck.log"));
  EXPECT_TRUE(fs::is_regular_file(folder / "report.json"));

  // The second night with last night's merged files still there: errors found.
  night = RunAsCron(home, command);
  EXPECT_EQ(night.mail, "vantreck: errors found, read " + (folder / "report.json").string() + "\n");

  // A command line the program refuses is told apart from errors found.
  night = RunAsCron(home, Replaced(command, " -MX ", " -MX --dryrun "));
  EXPECT_EQ(night.mail, "vantreck: command line refused (see above): correct the crontab line\n");
  EXPECT_NE(night.errors.find("refused: --dryrun is no switch"), std::string::npos) << night.errors;

  // Without its working folder the program is not started, and the shell says why.
  fs::remove_all(folder);
  const auto before = e2e::Snapshot(bgl);
  night = RunAsCron(home, command);
  EXPECT_EQ(night.mail, "");
  EXPECT_NE(night.errors.find("vantreck"), std::string::npos) << night.errors;
  EXPECT_EQ(e2e::Snapshot(bgl), before);
  EXPECT_FALSE(fs::exists(home / "vantreck.log"));
}

}  // namespace
}  // namespace vt
