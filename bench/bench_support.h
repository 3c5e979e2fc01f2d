// Benchmark support: sample directories written by vt_bglgen, runs of the
// built vantreck through the shell, and the peak memory of such a run.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_files.h"

namespace vt::bench {

namespace fs = std::filesystem;
using testsupport::ShellQuote;
using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string Join(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " " + ShellQuote(arg);
  return text;
}

// Runs vt_bglgen with `args`; answers its exit code.
inline int Generate(const std::vector<std::string>& args) {
  return platform::RunShell(ShellQuote(std::string(VANTRECK_TOOLS_DIR) + "/vt_bglgen") + Join(args) +
                            " > /dev/null");
}

// Runs vantreck in `work` with the console thrown away; answers its exit code
// and the wall time in `seconds`.
inline int RunVantreck(const fs::path& work, const std::vector<std::string>& args,
                       double& seconds) {
  const std::string command = "cd " + ShellQuote(work.string()) + " && " + ShellQuote(VANTRECK_EXE) +
                              Join(args) + " > /dev/null";
  const auto start = Clock::now();
  const int code = platform::RunShell(command);
  seconds = SecondsSince(start);
  return code;
}

// Peak resident memory of one run of vantreck, in KiB (through /usr/bin/time);
// -1 when it cannot be measured.
inline long PeakKiB(const fs::path& work, const std::vector<std::string>& args) {
  const fs::path out = work / "peak.txt";
  const std::string command = "cd " + ShellQuote(work.string()) + " && /usr/bin/time -f %M -o " +
                              ShellQuote(out.string()) + " " + ShellQuote(VANTRECK_EXE) + Join(args) +
                              " > /dev/null";
  if (platform::RunShell(command) != 0) return -1;
  std::ifstream in(out);
  long kib = -1;
  in >> kib;
  return kib;
}

}  // namespace vt::bench
