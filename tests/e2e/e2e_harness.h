// End-to-end test support: runs the built vantreck (and the sample generator)
// as separate processes in a scratch working directory and reads back what an
// operator would see: the console output, the run log and the exit code.
//
//   TempDir work;
//   RunResult r = RunVantreck(work.path(), {dir, "-A"});
//   EXPECT_EQ(r.exitCode, 0);
//   EXPECT_EQ(r.log.back(), "end ok");     // run-log texts without the stamp
//
// POSIX keeps the low 8 bits of an exit code: 4453 arrives as 101; Windows
// keeps all 32.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "runtime/format.h"
#include "support/test_files.h"

namespace vt::e2e {

namespace fs = std::filesystem;
using testsupport::DirNames;
using testsupport::kNullDevice;
using testsupport::ReadText;
using testsupport::ShellBackground;
using testsupport::ShellCd;
using testsupport::ShellQuote;

#ifdef _WIN32
inline constexpr int kExitUnavailable = 4453;
#else
inline constexpr int kExitUnavailable = 4453 & 0xFF;  // 101
#endif
// The stamp in front of every run-log text: "YYYY/MM/DD-hh:mm:ss PPPPPPPP/TTTTTTTT  0 ".
inline constexpr size_t kStampLength = 41;

// Splits on "\n"; a final line break does not add an empty last line.
inline std::vector<std::string> SplitLines(const std::string& text, const std::string& end = "\n") {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t at = text.find(end, from);
    if (at == std::string::npos) at = text.size();
    lines.push_back(text.substr(from, at - from));
    from = at + end.size();
  }
  return lines;
}

// What a terminal shows: a carriage return moves back to the start of the
// line and later text overwrites earlier text; trailing spaces are dropped.
inline std::vector<std::string> Screen(const std::string& console) {
  std::vector<std::string> screen;
  for (const std::string& raw : SplitLines(console)) {
    std::string line;
    size_t column = 0;
    for (char c : raw) {
      if (c == '\r') {
        column = 0;
        continue;
      }
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    screen.push_back(line);
  }
  return screen;
}

struct RunResult {
  int exitCode = -1;
  std::string console;              // standard output, byte for byte
  std::string errors;               // standard error (sanitizer reports land here)
  std::vector<std::string> rawLog;  // run-log lines as written, without CR LF
  std::vector<std::string> log;     // the same without the stamp
  bool logEndsInCrLf = true;
  double seconds = 0;

  std::vector<std::string> screen() const { return Screen(console); }
};

// VT_E2E_THREADS=N runs every test's vantreck (and vt_faulty) with
// -THREADS:N added, so that the whole suite runs with the verification
// pass's read-ahead forced on (N > 0) or off (0). The switch goes last; a
// run whose test chose its own -THREADS keeps that one.
inline std::vector<std::string> WithForcedSwitches(const std::string& exe,
                                                   std::vector<std::string> args) {
  const char* threads = std::getenv("VT_E2E_THREADS");
  if (threads == nullptr || *threads == '\0') return args;
  const std::string name = fs::path(exe).stem().string();
  if (name != "vantreck" && name != "vt_faulty") return args;
  // A test that chose its own -THREADS keeps it.
  for (const std::string& arg : args) {
    if (arg.size() >= 8 && (arg[0] == '-' || arg[0] == '/') &&
        UpperCase(arg.substr(1, 7)) == "THREADS") {
      return args;
    }
  }
  args.push_back("-THREADS:" + std::string(threads));
  return args;
}

// Runs `exe` with `args` in `workDir`, with the environment variables `env`
// (NAME=VALUE) added; standard output goes to a file there.
inline RunResult RunIn(const fs::path& workDir, const std::string& exe,
                       const std::vector<std::string>& args, const std::string& logName,
                       const std::vector<std::string>& env = {}) {
  std::string command = ShellCd(workDir.string()) + " && ";
  for (const std::string& e : env) {
    const size_t equals = e.find('=');
    command += testsupport::ShellSetEnv(e.substr(0, equals), e.substr(equals + 1)) + " && ";
  }
  command += ShellQuote(exe);
  for (const std::string& arg : WithForcedSwitches(exe, args)) command += " " + ShellQuote(arg);
  command += " > out.txt 2> err.txt";
  const auto start = std::chrono::steady_clock::now();
  RunResult result;
  result.exitCode = platform::RunShell(command);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.console = ReadText(workDir / "out.txt");
  result.errors = ReadText(workDir / "err.txt");
  const std::string log = ReadText(workDir / logName);
  result.logEndsInCrLf =
      log.empty() || (log.size() >= 2 && log.compare(log.size() - 2, 2, "\r\n") == 0);
  result.rawLog = SplitLines(log, "\r\n");
  for (const std::string& line : result.rawLog) {
    result.log.push_back(line.size() >= kStampLength ? line.substr(kStampLength) : line);
  }
  return result;
}

// Standard error without the program's own warning lines.
inline std::string ErrorsBesideWarnings(const std::string& errors) {
  std::string rest;
  for (const std::string& line : SplitLines(errors)) {
    if (line.rfind("vantreck: warning: ", 0) != 0) rest += line + "\n";
  }
  return rest;
}

// The program writes only its warnings to standard error; anything else
// there (a sanitizer report, a crash message) fails the calling test.
inline RunResult RunVantreck(const fs::path& workDir, const std::vector<std::string>& args) {
  RunResult result = RunIn(workDir, VANTRECK_EXE, args, "vantreck.log");
  EXPECT_EQ(ErrorsBesideWarnings(result.errors), "") << "standard error of vantreck";
  return result;
}

// Runs the sample generator; answers its exit code.
inline int RunGenerator(const fs::path& workDir, const std::vector<std::string>& args) {
  return RunIn(workDir, std::string(VANTRECK_TOOLS_DIR) + "/vt_bglgen", args, "vt_bglgen.log")
      .exitCode;
}

// A directory tree as plain data: relative path -> contents of a regular
// file, "<dir>", "<link to TARGET>" or "<other>" (never opened), so two
// snapshots compare with ==. Links are not followed.
inline std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      snapshot[relative] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
    } else if (fs::is_directory(status)) {
      snapshot[relative] = "<dir>";
    } else if (fs::is_regular_file(status)) {
      snapshot[relative] = ReadText(entry.path());
    } else {
      snapshot[relative] = "<other>";
    }
  }
  return snapshot;
}

// Lines of the generator's manifest, split into words.
inline std::vector<std::vector<std::string>> ReadManifest(const fs::path& path) {
  std::vector<std::vector<std::string>> lines;
  for (const std::string& line : SplitLines(ReadText(path))) {
    std::istringstream words(line);
    std::vector<std::string> fields{std::istream_iterator<std::string>(words),
                                    std::istream_iterator<std::string>()};
    if (!fields.empty()) lines.push_back(fields);
  }
  return lines;
}

// Index of the first line equal to `text` at or after `from`; -1 when none.
inline int IndexOf(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (int i = from; i < int(lines.size()); ++i) {
    if (lines[size_t(i)] == text) return i;
  }
  return -1;
}

}  // namespace vt::e2e
