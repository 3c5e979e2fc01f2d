// Test support: small file and shell helpers shared by the test programs,
// the tools and the benchmarks.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include "platform/shell.h"

namespace vt::testsupport {

// The whole file as text; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names of the entries of a directory; empty when it cannot be listed.
inline std::set<std::string> DirNames(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Shell command pieces for platform::RunShell, which runs sh on POSIX and
// cmd.exe on Windows.
// An exit code as the parent process sees it: POSIX passes on its low 8
// bits, Windows all 32.
inline constexpr int ExitCodeAsSeen(int code) {
#ifdef _WIN32
  return code;
#else
  return code & 0xFF;
#endif
}

#ifdef _WIN32
// The text as one double-quoted cmd.exe word (test paths hold no quote).
// Backslashes before the closing quote are doubled: a program's argument
// parser would otherwise read the last one as escaping the quote.
inline std::string ShellQuote(const std::string& text) {
  size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') ++trailing;
  return "\"" + text + std::string(trailing, '\\') + "\"";
}
// Changes directory, the drive included.
inline std::string ShellCd(const std::string& dir) { return "cd /d " + ShellQuote(dir); }
// Sets an environment variable for the commands that follow "&&".
inline std::string ShellSetEnv(const std::string& name, const std::string& value) {
  return "set \"" + name + "=" + value + "\"";
}
// Starts a command without waiting for it.
inline std::string ShellBackground(const std::string& command) {
  return "start \"\" /b " + command;
}
inline constexpr const char* kNullDevice = "NUL";
// What a program's file name ends in.
inline constexpr const char* kProgramSuffix = ".exe";
#else
// The text as one single-quoted shell word.
inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}
inline std::string ShellCd(const std::string& dir) { return "cd " + ShellQuote(dir); }
inline std::string ShellSetEnv(const std::string& name, const std::string& value) {
  return "export " + name + "=" + ShellQuote(value);
}
inline std::string ShellBackground(const std::string& command) { return command + " &"; }
inline constexpr const char* kNullDevice = "/dev/null";
inline constexpr const char* kProgramSuffix = "";
#endif

}  // namespace vt::testsupport
