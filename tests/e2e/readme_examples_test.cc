// The examples of the README and of the manual (docs/manual.md), run as a
// reader runs them: every command of their code blocks that starts the
// program or the generator, in the order written (the README first), in one
// working folder (so each later example meets what the earlier ones left),
// and the README's nightly cron line on the sample they made, two nights in a
// row. Commands on the reader's own data (/srv/bgl) are not run here.
// POSIX only: the commands are shell commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using testsupport::ShellQuote;
using testsupport::TempDir;

// One command of a code block; `shown` holds the lines the README prints
// after it (a "$ " command's output), up to the next command or the block's end.
struct Example {
  std::string command;
  std::vector<std::string> shown;
};

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

// The parts of an "a && b && c" line that do not build (the test's build is
// the one to use).
std::string WithoutBuildSteps(const std::string& command) {
  std::string kept;
  size_t from = 0;
  while (from <= command.size()) {
    size_t at = command.find(" && ", from);
    if (at == std::string::npos) at = command.size();
    const std::string part = command.substr(from, at - from);
    if (!StartsWith(part, "cmake ")) kept += (kept.empty() ? "" : " && ") + part;
    from = at + 4;
  }
  return kept;
}

bool RunsTheProgram(const std::string& command) {
  if (command.find("/srv/") != std::string::npos) return false;
  for (const char* start :
       {"vantreck ", "./build/vantreck ", "./build/vt_bglgen ", "cmake -S . -B build "}) {
    if (StartsWith(command, start)) return command.find("vantreck [") == std::string::npos;
  }
  return false;
}

// Indented lines are code; a line ending in "\" goes on in the next one.
std::vector<Example> ReadmeExamples(const std::string& readme, std::string& cronLine) {
  std::vector<Example> examples;
  bool inShownOutput = false;
  std::string pending;
  for (const std::string& raw : e2e::SplitLines(readme)) {
    if (!StartsWith(raw, "    ") || raw.find_first_not_of(' ') == std::string::npos) {
      inShownOutput = false;
      continue;
    }
    std::string line = pending + raw.substr(raw.find_first_not_of(' '));
    pending.clear();
    if (!line.empty() && line.back() == '\\') {
      pending = line.substr(0, line.size() - 1);
      continue;
    }
    if (StartsWith(line, "30 2 * * * ")) cronLine = line.substr(11);
    const bool prompted = StartsWith(line, "$ ");
    if (prompted) line = line.substr(2);
    if (const size_t comment = line.find("  # "); comment != std::string::npos) {
      line = line.substr(0, line.find_last_not_of(' ', comment) + 1);
    }
    if (RunsTheProgram(line)) {
      examples.push_back({WithoutBuildSteps(line), {}});
      inShownOutput = prompted;
    } else if (inShownOutput && !prompted) {
      examples.back().shown.push_back(line);
    } else {
      inShownOutput = false;
    }
  }
  return examples;
}

std::string Replaced(std::string text, const std::string& what, const std::string& by) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size())) {
    text.replace(at, what.size(), by);
  }
  return text;
}

// The last lines of a console output: what the run ended with.
std::string Tail(const std::string& text) {
  const std::vector<std::string> lines = e2e::SplitLines(text);
  std::string tail;
  for (size_t i = lines.size() > 4 ? lines.size() - 4 : 0; i < lines.size(); ++i) {
    tail += lines[i].substr(lines[i].find_last_of('\r') + 1) + "\n";
  }
  return tail;
}

struct ShellResult {
  int exitCode;
  std::string out, err;
};

ShellResult RunShellIn(const fs::path& work, const std::string& command) {
  const std::string path = "PATH=" + ShellQuote((work / "bin").string()) + ":\"$PATH\"";
  ShellResult result;
  result.exitCode = platform::RunShell(
      "cd " + ShellQuote(work.string()) + " && export " + path + " && (" + command + ") > " +
      ShellQuote((work / "out.txt").string()) + " 2> " + ShellQuote((work / "err.txt").string()));
  result.out = e2e::ReadText(work / "out.txt");
  result.err = e2e::ReadText(work / "err.txt");
  return result;
}

TEST(ReadmeExamples, RunInOrderOnOneSampleAndTheCronLineTwoNights) {
#ifdef _WIN32
  GTEST_SKIP() << "the README's commands are POSIX shell commands";
#endif
  TempDir work;
  std::string cronLine;
  const fs::path source = VANTRECK_SOURCE_DIR;
  const std::vector<Example> examples = ReadmeExamples(
      e2e::ReadText(source / "README.md") + e2e::ReadText(source / "docs" / "manual.md"), cronLine);
  ASSERT_GE(examples.size(), 8u);
  ASSERT_TRUE(StartsWith(examples[0].command, "rm -rf out && ./build/vt_bglgen "))
      << examples[0].command;
  // The README's ./build/ programs, and vantreck on PATH as installed.
  fs::create_directories(work.path() / "build");
  fs::create_directories(work.path() / "bin");
  const fs::path tools = VANTRECK_TOOLS_DIR;
  fs::create_symlink(VANTRECK_EXE, work.path() / "build" / "vantreck");
  fs::create_symlink(VANTRECK_EXE, work.path() / "bin" / "vantreck");
  fs::create_symlink(tools / "vt_bglgen", work.path() / "build" / "vt_bglgen");

  for (const Example& example : examples) {
    SCOPED_TRACE(example.command);
    // What the README shows tells the exit code: a refusal 2, the warning
    // that errors were found 1, and every other example succeeds.
    int expected = 0;
    for (const std::string& line : example.shown) {
      if (line.find("warning: refused:") != std::string::npos) expected = 2;
      if (line.find("warning: errors were found") != std::string::npos) expected = 1;
    }
    const ShellResult r = RunShellIn(work.path(), example.command);
    EXPECT_EQ(r.exitCode, expected) << Tail(r.out) << r.err;
    const std::vector<std::string> errors = e2e::SplitLines(r.err);
    for (const std::string& line : example.shown) {
      if (!StartsWith(line, "vantreck: warning: ")) continue;
      EXPECT_TRUE(std::find(errors.begin(), errors.end(), line) != errors.end()) << line << "\n"
                                                                                 << r.err;
    }
    if (expected == 0 && StartsWith(example.command, "rm -rf out")) {
      EXPECT_NE(r.out.find("end ok"), std::string::npos) << Tail(r.out);
    }
  }

  // The cron line, on the sample the examples left (its merge folder is full).
  ASSERT_FALSE(cronLine.empty());
  const fs::path logs = work.path() / "logs";
  const fs::path inbox = work.path() / "out" / "sample";
  std::string night = Replaced(cronLine, "/usr/bin/vantreck", VANTRECK_EXE);
  night = Replaced(night, "/var/log/vantreck", logs.string());
  night = Replaced(night, "/srv/bgl/inbox", inbox.string());
  night = Replaced(night, "/srv/bgl/merged", (work.path() / "out" / "merged").string());
  // Without its working folder the program never runs: the mail must not
  // blame an exit code of the program.
  const ShellResult missing = RunShellIn(work.path(), night);
  EXPECT_EQ(missing.out.find("exit code"), std::string::npos) << missing.out;
  EXPECT_NE(missing.out.find(logs.string()), std::string::npos) << missing.out;
  // Made as the set-up says, two nights pass without a word to mail, nobody
  // having emptied the merge folder in between.
  fs::create_directories(logs);
  for (int nights = 0; nights < 2; ++nights) {
    const ShellResult r = RunShellIn(work.path(), night);
    EXPECT_EQ(r.out + r.err, "") << "night " << nights + 1;
  }
  EXPECT_TRUE(fs::is_regular_file(logs / "report.json"));
  EXPECT_TRUE(fs::is_regular_file(logs / "vantreck.log"));
  // A line the program refuses mails that, not errors found or a stop.
  const ShellResult refused = RunShellIn(work.path(), Replaced(night, " -MX ", " -MX --dryrun "));
  EXPECT_EQ(refused.out, "vantreck refused its command line: fix the crontab line\n");
  EXPECT_NE(refused.err.find("refused: --dryrun is no switch"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace vt
