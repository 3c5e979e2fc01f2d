// Helpers shared by the driver tests: a fake command line, console capture,
// and a fixture that gives each test a directory to audit and a run log of
// its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/catalogue_scan.h"
#include "driver/redundant.h"
#include "driver/settings.h"
#include "driver/verify.h"
#include "platform/platform.h"
#include "record/catalogue.h"
#include "record/run_record.h"
#include "runtime/run_log.h"
#include "support/bgl_builder.h"
#include "support/temp_dir.h"

namespace vt::testsupport {

// Sets the process's parameters (after a program name) for its lifetime.
class FakeCommandLine {
 public:
  explicit FakeCommandLine(std::vector<std::string> params) : params_(std::move(params)) {
    params_.insert(params_.begin(), "vantreck");
    for (std::string& p : params_) argv_.push_back(p.data());
    argv_.push_back(nullptr);
    platform::SetCommandLine(int(params_.size()), argv_.data());
  }
  ~FakeCommandLine() { platform::SetCommandLine(0, nullptr); }

 private:
  std::vector<std::string> params_;
  std::vector<char*> argv_;
};

// Scans `directory` into the record's catalogue, as a run of that directory
// would.
inline void ScanInto(const std::string& directory, TRunRecord& record) {
  record.settings.directory = directory;
  ScanCatalogue(record);
}

// Runs `body` and answers every byte it wrote to standard output.
template <class Body>
std::string CaptureConsole(Body&& body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

// Audits the record's directory as a run does up to the merge (scan, sort,
// newest, verification, redundant files), its console output discarded.
inline void AuditIntoRecord(TRunRecord& record) {
  CaptureConsole([&] {
    ScanCatalogue(record);
    SortCatalogue(record.catalogue);
    FindNewest(record.catalogue);
    VerifyChains(record);
    MarkRedundant(record);
  });
}

class DriverTest : public testing::Test {
 protected:
  void SetUp() override { SetLogDirectoryForTesting(logDir.path().string()); }
  void TearDown() override { SetLogDirectoryForTesting(""); }

  // The run log written during the test.
  std::string LogText() const {
    const std::vector<uint8_t> bytes = ReadBytes(logDir.path() / LogFileName());
    return std::string(bytes.begin(), bytes.end());
  }

  // Scans and sorts `dir` into the record's catalogue; answers the console
  // output.
  std::string ScanAndSort(TRunRecord& record) {
    return CaptureConsole([&] {
      ScanInto(dir.WithSeparator(), record);
      SortCatalogue(record.catalogue);
    });
  }

  TempDir dir;
  TempDir logDir;
};

}  // namespace vt::testsupport
