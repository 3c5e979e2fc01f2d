// Test helpers for the runtime: reading a run log back (lines split at CR LF,
// stamps checked and cut off) and running the runtime probe tool.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_files.h"

namespace vt::testsupport {

inline bool IsLogStamp(const std::string& text) {
  static const std::regex kStamp(
      R"(\d{4}/\d{2}/\d{2}-\d{2}:\d{2}:\d{2} [0-9A-F]{8}/[0-9A-F]{8}  0)");
  return std::regex_match(text, kStamp);
}

constexpr size_t kStampLength = 40;

// The lines of a log file, each still with its stamp. Every line must end in
// CR LF and hold no other line break.
inline std::vector<std::string> LogLines(const std::filesystem::path& path) {
  const std::string content = ReadText(path);
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < content.size()) {
    const size_t end = content.find("\r\n", from);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line in " << path << ": " << content.substr(from);
      break;
    }
    lines.push_back(content.substr(from, end - from));
    from = end + 2;
  }
  return lines;
}

// The texts of a log's lines, after checking that each starts with a stamp
// and one space.
inline std::vector<std::string> LogTexts(const std::filesystem::path& path) {
  std::vector<std::string> texts;
  for (const std::string& line : LogLines(path)) {
    if (line.size() < kStampLength + 1 || !IsLogStamp(line.substr(0, kStampLength)) ||
        line[kStampLength] != ' ') {
      ADD_FAILURE() << "not a stamped line: [" << line << "]";
      continue;
    }
    texts.push_back(line.substr(kStampLength + 1));
  }
  return texts;
}

// A line of dump entries: "XXXXXXXX" and a mark (space or "?"), one space apart.
inline bool IsDumpEntryLine(const std::string& text) {
  static const std::regex kEntries(R"([0-9A-F]{8}[ ?]( [0-9A-F]{8}[ ?]){0,7})");
  return std::regex_match(text, kEntries);
}

struct ProbeRun {
  int status = -1;
  std::string out;               // standard output
  std::vector<std::string> log;  // texts of the probe's run log
};

// Runs tools/vt_runtime_probe with `arguments` in `directory` (its working
// directory, so its run log lands there), with TEMP pointing at
// `directory`/temp.
inline ProbeRun RunProbe(const std::filesystem::path& directory, const std::string& arguments) {
  const std::string dir = directory.string();
  std::filesystem::create_directories(directory / "temp");
  const std::string command = ShellCd(dir) + " && " +
                              ShellSetEnv("TEMP", (directory / "temp").string()) + " && " +
                              ShellQuote(std::string(VANTRECK_TOOLS_DIR) + "/vt_runtime_probe") +
                              " " + arguments + " > probe.out 2> probe.err";
  ProbeRun run;
  run.status = platform::RunShell(command);
  run.out = ReadText(directory / "probe.out");
  if (std::filesystem::exists(directory / "vt_runtime_probe.log") &&
      std::filesystem::is_regular_file(directory / "vt_runtime_probe.log")) {
    run.log = LogTexts(directory / "vt_runtime_probe.log");
  }
  return run;
}

}  // namespace vt::testsupport
