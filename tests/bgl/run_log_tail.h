// The run-log lines written since a point in a test (the log file of the test
// program in the working directory), without their CR LF.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "runtime/run_log.h"

namespace vt {

class RunLogTail {
 public:
  RunLogTail() : start_(Size()) {}

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(LogFileName(), std::ios::binary);
    if (!in) return lines;
    in.seekg(std::streamoff(start_));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  // True when exactly one line was written and it ends with " " + text (the
  // stamp in front of it changes with the clock).
  bool OnlyLineIs(const std::string& text) const {
    const std::vector<std::string> lines = Lines();
    const std::string tail = " " + text;
    return lines.size() == 1 && lines[0].size() > tail.size() &&
           lines[0].compare(lines[0].size() - tail.size(), tail.size(), tail) == 0;
  }

 private:
  static std::streamoff Size() {
    std::ifstream in(LogFileName(), std::ios::binary | std::ios::ate);
    return in ? std::streamoff(in.tellg()) : 0;
  }

  std::streamoff start_;
};

}  // namespace vt
