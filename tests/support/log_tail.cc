#include "support/log_tail.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "runtime/run_log.h"
#include "support/temp_dir.h"

namespace vt::testsupport {

namespace {

// "YYYY/MM/DD-hh:mm:ss PPPPPPPP/TTTTTTTT  0" and one space.
constexpr size_t kStampAndSpace = 41;

std::streamoff FileSize(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? std::streamoff(in.tellg()) : 0;
}

}  // namespace

// The directory goes to child processes through the environment: a death
// test on Windows runs in a new process, not a fork, and its log lines must
// land where the parent reads them.
std::filesystem::path PrivateRunLogPath() {
  static TempDir* owned = nullptr;  // lives as long as the process
  static const std::string directory = [] {
    constexpr const char* kVariable = "VT_TEST_LOG_DIR";
    const char* inherited = std::getenv(kVariable);
    std::string path;
    if (inherited != nullptr && *inherited != '\0') {
      path = inherited;
    } else {
      owned = new TempDir();
      path = owned->path().string();
#ifdef _WIN32
      _putenv_s(kVariable, path.c_str());
#else
      setenv(kVariable, path.c_str(), 1);
#endif
    }
    return path;
  }();
  // Pointed there on every use: a fixture with a run log of its own points
  // the process's log back elsewhere when it ends.
  SetLogDirectoryForTesting(directory);
  return std::filesystem::path(directory) / LogFileName();
}

LogTail::LogTail() : path_(PrivateRunLogPath()), start_(FileSize(path_)) {}

std::vector<std::string> LogTail::Lines() const {
  std::vector<std::string> lines;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return lines;
  in.seekg(start_);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> LogTail::Texts() const {
  std::vector<std::string> texts;
  for (const std::string& line : Lines()) {
    texts.push_back(line.size() >= kStampAndSpace ? line.substr(kStampAndSpace) : line);
  }
  return texts;
}

bool LogTail::Has(const std::string& text) const {
  const std::vector<std::string> texts = Texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool LogTail::HasPrefix(const std::string& prefix) const {
  for (const std::string& text : Texts()) {
    if (text.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::string LogTail::Last() const {
  const std::vector<std::string> texts = Texts();
  return texts.empty() ? std::string() : texts.back();
}

bool LogTail::OnlyLineIs(const std::string& text) const {
  const std::vector<std::string> texts = Texts();
  return texts.size() == 1 && texts[0] == text;
}

}  // namespace vt::testsupport
