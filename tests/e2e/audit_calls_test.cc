// End-to-end: the system calls of an audit on the local disk, traced with
// strace. Each listed file costs the same six calls whatever the directory's
// size, and the rest of the run (start, listing aside, run log, end) costs
// the same for 300 files as for 1,200.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

struct TAuditCalls {
  int files = 0;
  std::map<std::string, int> onFiles;  // per call name, on the listed files
  std::map<std::string, int> rest;     // the run's main thread, beside the files
  std::vector<size_t> consoleWrites;   // the bytes of each write to standard output
  size_t consoleBytes = 0;
};

// The name a call goes by on every system strace knows: the size question is
// fstat, newfstatat or statx by the C library's choice.
std::string CallName(const std::string& name) {
  if (name == "newfstatat" || name == "fstat" || name == "statx") return "fstat";
  return name;
}

TAuditCalls AuditTraced(const fs::path& work, int files) {
  EXPECT_EQ(e2e::RunGenerator(work,
                              {"--seed", "5", "--standard-names", "--chains", "4", "--files",
                               std::to_string(files), "--days", "40", (work / "sample").string()}),
            0);
  // One trace per thread (-ff), so that no call is split by another's.
  const e2e::RunResult r =
      e2e::RunIn(work, "/usr/bin/strace",
                 {"-ff", "-qq", "-y", "-o", "trace", VANTRECK_EXE, "sample/", "-THREADS:0"},
                 "vantreck.log");
  EXPECT_EQ(r.exitCode, 0) << r.console << r.errors;
  TAuditCalls counted;
  counted.files = files;
  counted.consoleBytes = r.console.size();
  // "NAME(ARGS) = RESULT"; strace -y shows a descriptor as N<PATH>.
  const std::regex call(R"(^(\w+)\((.*) = (-?\d+).*$)");
  for (const fs::directory_entry& trace : fs::directory_iterator(work)) {
    if (trace.path().filename().string().rfind("trace.", 0) != 0) continue;
    const std::vector<std::string> lines = e2e::SplitLines(testsupport::ReadText(trace.path()));
    // The main thread's trace starts with the program's start.
    const bool mainThread = !lines.empty() && lines.front().rfind("execve(", 0) == 0;
    for (const std::string& line : lines) {
      std::smatch m;
      if (!std::regex_match(line, m, call)) continue;  // a signal, the exit
      const std::string name = CallName(m[1]);
      const std::string args = m[2];
      // A listed file, by its descriptor or as the file an open answered.
      const bool onFile =
          line.find("/sample/") != std::string::npos && line.find(".BGL>") != std::string::npos;
      if (onFile) {
        ++counted.onFiles[name];
      } else if (mainThread && name == "write" && args.rfind("1<", 0) == 0) {
        counted.consoleWrites.push_back(size_t(std::stoull(m[3])));
      } else if (mainThread) {
        ++counted.rest[name];
      }
    }
  }
  return counted;
}

TEST(AuditCalls, EachFileCostsSixCallsAndTheRunTheSameHoweverManyFiles) {
  VT_POSIX_ONLY("strace");
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  TempDir smallWork, largeWork;
  const TAuditCalls small = AuditTraced(smallWork.path(), 300);
  const TAuditCalls large = AuditTraced(largeWork.path(), 1200);
  for (const TAuditCalls* run : {&small, &large}) {
    SCOPED_TRACE(run->files);
    // Per file: the open by the listed name relative to the held directory;
    // its size, for the end marker's place; the share-mode lock (flock
    // LOCK_EX|LOCK_NB, how POSIX stands in for a share mode that refuses a
    // file another program holds); the SOB record; the end marker, read at
    // its place; the close. No other call touches a listed file.
    const std::map<std::string, int> perFile = {{"openat", run->files},  {"fstat", run->files},
                                                {"flock", run->files},   {"read", run->files},
                                                {"pread64", run->files}, {"close", run->files}};
    EXPECT_EQ(run->onFiles, perFile);
    // The console gets the files' lines gathered, a flush at a time: never
    // more than 64 KiB and the line of the file past them in one write, and
    // every byte.
    size_t written = 0;
    for (const size_t bytes : run->consoleWrites) {
      EXPECT_LE(bytes, size_t(64 << 10) + 256);
      written += bytes;
    }
    EXPECT_EQ(written, run->consoleBytes);
  }
  // Beside the files, the run's own calls do not grow with their number:
  // the listing reads on (getdents64) and the memory the catalogue holds
  // (brk, mmap, munmap) may, nothing else. A yield or futex wait is the
  // watchdog's look meeting a call's start, as the timing has it.
  std::map<std::string, int> smallRest = small.rest, largeRest = large.rest;
  for (std::map<std::string, int>* rest : {&smallRest, &largeRest}) {
    for (const char* grows :
         {"getdents64", "brk", "mmap", "munmap", "mremap", "sched_yield", "futex"}) {
      rest->erase(grows);
    }
  }
  EXPECT_EQ(largeRest, smallRest);
  EXPECT_LE(large.rest.at("getdents64"), 1200 / 500 + 2);  // 32 KiB a call, some 680 names
}

}  // namespace
}  // namespace vt
