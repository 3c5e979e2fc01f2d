// vt_faulty: vantreck on a file system that fails chosen calls (test helper).
//
//   VT_FAULTS='write:3:disk-full@/merged/;rename:1+:io-error@/sample/'
//   VT_FAULT_REPORT=report.txt
//   vt_faulty [vantreck's arguments]
//
// Runs exactly vantreck's code (same modules, same main line; the run log is
// vt_faulty.log) with the file system of support/fault_file_system.h installed. VT_FAULTS holds rules
// "KIND:N[+]:ERROR[@PATH-PART]" separated by ';': the N-th call of KIND on a
// path holding PATH-PART fails with ERROR (with "+", every later one too).
// KIND: open read write sync rename remove mkdir set-file-time list; ERROR:
// disk-full io-error access-denied sharing-violation short-write (write only)
// gone stale (the file went after the open, as another client deleted it)
// hang (the call does not come back for an hour, as on a dead share).
// PATH-PART "!TEXT" matches paths without TEXT. VT_FAULT_COUNT, when set,
// limits the counted calls to paths that it matches in the same way.
//
// When the run ends, by any way out, VT_FAULT_REPORT (if set) receives:
//   calls KIND N          one line per kind, calls made (failed ones included)
//   fired RULE KIND ERROR PATH
//                         one line per failed call; RULE counts from 0
//   unsynced-rename FROM -> TO
//                         a file renamed with data not yet forced to disk
//   worker-fired RULE     the same rule's call was made by a worker thread
//                         (the read-ahead), not by the run's own thread
// VT_LATENCY='MICROSECONDS[-UP-TO][@PATH-PART]' delays every call on a
// matching path by that time, as on a network share (with UP-TO, by a time
// drawn between the two for each call).
// VT_LACK='no-replace-rename,link' (either or both) makes the file system act
// as one without RENAME_NOREPLACE and without link(), as SMB shares through
// FUSE.
// VT_IMITATE='rclone' makes the renames of that last way remove what stands
// under the new name first, as rclone's mount does (a rename whose source
// is gone then leaves neither name). VT_KILL_AT_RENAME=N ends the program
// with SIGKILL just before the N-th rename of that last way (POSIX), a kill
// between its steps.
// VT_LATENCY_OVERLAP says how delayed calls meet: "overlapping" (the
// default: each waits its own time), "one-at-a-time", or "crowded:FREE:US"
// (each call waits US microseconds more for every call in flight beyond
// FREE). VT_REMOTE=PATH-PART makes the directories whose path holds it count
// as network shares (the automatic read-ahead).
// VT_LOCAL_LOCKS=PATH-PART makes the directories whose path holds it count as
// mounts whose locks stay on this machine, as FUSE mounts of shares are.
// VT_SUPERVISED=PATH-PART makes them count as mounts whose stuck calls can
// hold the process's exit (FUSE): the run goes on in a supervised child.
// A malformed VT_FAULTS, VT_LATENCY, VT_LATENCY_OVERLAP, VT_LACK, VT_IMITATE
// or VT_KILL_AT_RENAME ends the program with exit code 2 before anything
// runs.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "driver/program.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "support/fault_file_system.h"

namespace {

using vt::testsupport::FaultFileSystem;

FaultFileSystem* g_faults = nullptr;
std::string g_reportPath;

// Stop step of the tool's own module: the last of the shutdown.
void WriteReport() {
  if (g_reportPath.empty() || g_faults == nullptr) return;
  std::ofstream report(g_reportPath, std::ios::binary | std::ios::trunc);
  for (vt::testsupport::FaultKind kind : vt::testsupport::kAllFaultKinds) {
    report << "calls " << FaultKindName(kind) << " " << g_faults->Calls(kind) << "\n";
  }
  for (const vt::testsupport::FiredFault& fired : g_faults->Fired()) {
    report << "fired " << fired.rule << " " << FaultKindName(fired.kind) << " "
           << FaultErrorName(fired.error) << " " << fired.path << "\n";
    if (fired.offMainThread) report << "worker-fired " << fired.rule << "\n";
  }
  for (const std::string& rename : g_faults->UnsyncedRenames()) {
    report << "unsynced-rename " << rename << "\n";
  }
}

// A latency's microseconds: digits, at most ten seconds.
bool ParseMicroseconds(const std::string& text, unsigned long& microseconds) {
  char* end = nullptr;
  microseconds = std::strtoul(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && microseconds <= 10000000;
}

}  // namespace

#ifdef _WIN32
// As vantreck.exe: the parameters arrive in UTF-16 (built with -municode).
int wmain(int argc, wchar_t** wideArgv) {
  char** argv = vt::platform::Utf8CommandLine(argc, wideArgv);
#else
int main(int argc, char** argv) {
#endif
  std::vector<vt::testsupport::FaultRule> rules;
  const char* text = std::getenv("VT_FAULTS");
  if (!vt::testsupport::ParseFaultRules(text != nullptr ? text : "", rules)) {
    std::cerr << "vt_faulty: bad VT_FAULTS: " << text << "\n";
    return 2;
  }
  static FaultFileSystem faults;
  for (const auto& rule : rules) faults.AddRule(rule);
  if (const char* counted = std::getenv("VT_FAULT_COUNT")) faults.CountOnly(counted);
  if (const char* latency = std::getenv("VT_LATENCY")) {
    const std::string text = latency;
    const size_t at = text.find('@');
    const std::string range = text.substr(0, at);
    const size_t dash = range.find('-');
    unsigned long microseconds = 0, upTo = 0;
    if (!ParseMicroseconds(range.substr(0, dash), microseconds) ||
        (dash != std::string::npos &&
         (!ParseMicroseconds(range.substr(dash + 1), upTo) || upTo < microseconds))) {
      std::cerr << "vt_faulty: bad VT_LATENCY: " << text << "\n";
      return 2;
    }
    faults.SetLatency(uint32_t(microseconds),
                      at == std::string::npos ? std::string() : text.substr(at + 1),
                      uint32_t(upTo));
  }
  if (const char* lack = std::getenv("VT_LACK")) {
    uint32_t ways = 0;
    std::string rest = lack;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string way = rest.substr(0, comma);
      rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
      if (way == "no-replace-rename") {
        ways |= vt::platform::kNoReplaceRename;
      } else if (way == "link") {
        ways |= vt::platform::kSecondName;
      } else {
        std::cerr << "vt_faulty: bad VT_LACK: " << lack << "\n";
        return 2;
      }
    }
    faults.Lack(ways);
  }
  vt::platform::RenameImitation imitation;
  if (const char* imitate = std::getenv("VT_IMITATE")) {
    if (std::string(imitate) != "rclone") {
      std::cerr << "vt_faulty: bad VT_IMITATE: " << imitate << "\n";
      return 2;
    }
    imitation.removesTargetFirst = true;
  }
  if (const char* killAt = std::getenv("VT_KILL_AT_RENAME")) {
    unsigned long nth = 0;
    if (!ParseMicroseconds(killAt, nth) || nth == 0) {
      std::cerr << "vt_faulty: bad VT_KILL_AT_RENAME: " << killAt << "\n";
      return 2;
    }
#ifndef _WIN32
    imitation.beforeRename = [nth, seen = std::make_shared<std::atomic<unsigned long>>(
                                       0)](const std::string&, const std::string&) {
      if (++*seen == nth) raise(SIGKILL);
    };
#endif
  }
  if (imitation.removesTargetFirst || imitation.beforeRename) faults.ImitateRenames(imitation);
  if (const char* local = std::getenv("VT_LOCAL_LOCKS")) faults.SetLocalLocks(local);
  if (const char* remote = std::getenv("VT_REMOTE")) faults.SetRemote(remote);
  if (const char* supervised = std::getenv("VT_SUPERVISED")) faults.SetSupervised(supervised);
  if (const char* overlap = std::getenv("VT_LATENCY_OVERLAP")) {
    const std::string text = overlap;
    unsigned free = 0, microseconds = 0;
    char end = 0;
    if (text == "one-at-a-time") {
      faults.SetOverlap(FaultFileSystem::Overlap::kOneAtATime);
    } else if (std::sscanf(text.c_str(), "crowded:%u:%u%c", &free, &microseconds, &end) == 2) {
      faults.SetOverlap(FaultFileSystem::Overlap::kCrowded, int(free), microseconds);
    } else if (text != "overlapping") {
      std::cerr << "vt_faulty: bad VT_LATENCY_OVERLAP: " << text << "\n";
      return 2;
    }
  }
  if (const char* report = std::getenv("VT_FAULT_REPORT")) g_reportPath = report;
  g_faults = &faults;
  static vt::platform::ScopedFileSystem use(&faults);
  static const vt::ModuleSteps reportModule = {"FaultReport", nullptr, WriteReport};
  vt::RunProgram(argc, argv, &reportModule);
}
