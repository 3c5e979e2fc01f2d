// Test support: the run-log lines a test wrote.
//
//   LogTail log;              // from here on
//   ParseBglInfo(...);
//   EXPECT_EQ(log.Texts(), (std::vector<std::string>{"VARAZ.TBV2 fv4:5 ..."}));
//
// Every LogTail points the process's run log at the test process's own
// directory (made by the first), so that test processes run side by side
// (ctest -j) never read each other's lines, and a fixture that pointed the
// log elsewhere does not hide the lines from a later test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vt::testsupport {

// The run log of this test process, in a private directory (set up once).
std::filesystem::path PrivateRunLogPath();

class LogTail {
 public:
  LogTail();

  // Lines written since construction, stamps included, without CR LF.
  std::vector<std::string> Lines() const;
  // The same with the stamp and its space cut off.
  std::vector<std::string> Texts() const;
  bool Has(const std::string& text) const;
  bool HasPrefix(const std::string& prefix) const;
  // The last text; empty when none was written.
  std::string Last() const;
  // Exactly one line was written and its text is `text`.
  bool OnlyLineIs(const std::string& text) const;

 private:
  std::filesystem::path path_;
  std::streamoff start_ = 0;
};

}  // namespace vt::testsupport
