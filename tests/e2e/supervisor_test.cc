// End-to-end: a run on a FUSE mount goes on in a child process under a
// supervisor, so that a thread stuck in the kernel (a FUSE request the
// client took, waiting for a dead server) no longer holds the exit. The
// supervised run is the same run; signals to the supervisor reach it; the
// child dies with the supervisor; a local run makes no child at all. POSIX
// only (Windows runs are never supervised).
#ifndef _WIN32
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/campaign.h"
#include "e2e/e2e_harness.h"
#include "platform/platform.h"
#include "platform/posix_system.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using e2e::RunResult;
using testsupport::ShellQuote;
using testsupport::TempDir;
namespace fs = std::filesystem;

// The process id the run log's first line was written by (its stamp:
// "YYYY/MM/DD-hh:mm:ss PPPPPPPP/TTTTTTTT").
long LoggingProcess(const RunResult& r) {
  if (r.rawLog.empty() || r.rawLog[0].size() < 28) return -1;
  return std::strtol(r.rawLog[0].substr(20, 8).c_str(), nullptr, 16);
}

long ReadNumber(const fs::path& file) { return std::atol(e2e::ReadText(file).c_str()); }

// True once no thread of process `pid` runs (it is gone, or only a zombie
// is left; a zombie leader whose other thread is stuck still runs).
bool Gone(long pid) {
  std::error_code missing;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", missing)) {
    const std::string stat = e2e::ReadText(task.path() / "stat");
    const size_t close = stat.rfind(") ");
    if (close != std::string::npos && stat.compare(close + 2, 1, "Z") != 0) return false;
  }
  return true;
}

bool GoneWithin(long pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!Gone(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// vt_faulty on a copy of `sample` in `dir`, the process that the shell
// started written to dir/started.pid.
RunResult RunFaulty(const fs::path& dir, const fs::path& sample, const std::string& faults,
                    const std::vector<std::string>& switches, std::vector<std::string> env) {
  campaign::CopyTree(sample, dir / "sample");
  fs::create_directories(dir / "merged");
  std::vector<std::string> args = {"-c", "echo $$ > started.pid && exec \"$0\" \"$@\"",
                                   campaign::Tool("vt_faulty"), "sample"};
  args.insert(args.end(), switches.begin(), switches.end());
  env.push_back("VT_FAULTS=" + faults);
  return e2e::RunIn(dir, "/bin/sh", args, "vt_faulty.log", env);
}

// The same runs with and without supervision give the same console, standard
// error, run log, exit code and files; the supervised one was written by
// another process than the one started (its child), the other by that one.
TEST(SupervisorEndToEnd, ASupervisedRunIsTheSameRunMadeByAChild) {
  TempDir work;
  const fs::path sample = campaign::MakeSmallSample(work.path());
  const std::vector<std::string> merge = {"-MERGE_ALL:-1", "-MERGE_PATH:merged", "-MX"};
  const struct Case {
    const char* name;
    std::string faults;
    int exitCode;
    std::string mount;  // the folder that counts as on a FUSE mount
  } cases[] = {
      {"merge and move", "", 0, "sample"},
      {"the merge folder on the mount", "", 0, "merged"},
      {"a call that never comes back", "read:3:hang@sample", e2e::kExitUnavailable, "sample"},
      {"a failed write", "write:1:disk-full@merged", 1, "sample"},
  };
  std::vector<std::future<RunResult>> going;
  for (const Case& c : cases) {
    for (const std::string& supervised : {std::string(), c.mount}) {
      const fs::path dir = work.path() / (std::string(c.name) + "-" + supervised);
      going.push_back(std::async(std::launch::async, [=] {
        return RunFaulty(dir, sample, c.faults, merge, {"VT_SUPERVISED=" + supervised});
      }));
    }
  }
  size_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult plain = going[next++].get();
    const RunResult supervised = going[next++].get();
    const fs::path plainDir = work.path() / (std::string(c.name) + "-");
    const fs::path supervisedDir = work.path() / (std::string(c.name) + "-" + c.mount);
    EXPECT_EQ(plain.exitCode, c.exitCode) << plain.console << plain.errors;
    EXPECT_EQ(supervised.exitCode, plain.exitCode);
    EXPECT_EQ(supervised.console, plain.console);
    EXPECT_EQ(supervised.errors, plain.errors);
    EXPECT_EQ(supervised.log, plain.log);
    EXPECT_EQ(supervised.logEndsInCrLf, plain.logEndsInCrLf);
    EXPECT_TRUE(e2e::Snapshot(supervisedDir / "sample") == e2e::Snapshot(plainDir / "sample"));
    EXPECT_TRUE(e2e::Snapshot(supervisedDir / "merged") == e2e::Snapshot(plainDir / "merged"));
    EXPECT_EQ(LoggingProcess(plain), ReadNumber(plainDir / "started.pid"));
    const long child = LoggingProcess(supervised);
    EXPECT_NE(child, ReadNumber(supervisedDir / "started.pid"));
    EXPECT_TRUE(Gone(child));
  }
}

// A signal sent to the supervisor, the process the caller started, reaches
// the run: it ends as the run ends, of the same signal, and leaves no child
// behind; SIGKILL, which cannot be passed on, takes the child with it. A
// signal the run was started to ignore (as nohup ignores SIGHUP) stays
// ignored: the run goes on to its end.
TEST(SupervisorEndToEnd, SignalsToTheSupervisorReachTheRun) {
  // The tests may have been started ignoring some of these (nohup ignores
  // SIGHUP), and a shell cannot undo an ignored signal for its jobs: the
  // runs start from the default dispositions, and the ignored case sets its
  // own.
  struct TDefaultSignals {
    std::vector<std::pair<int, void (*)(int)>> before;
    TDefaultSignals() {
      for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        before.emplace_back(signal, std::signal(signal, SIG_DFL));
      }
    }
    ~TDefaultSignals() {
      for (const auto& [signal, handler] : before) std::signal(signal, handler);
    }
  } defaultSignals;
  TempDir work;
  const fs::path sample = campaign::MakeSmallSample(work.path());
  const struct Case {
    const char* signal;
    int status;    // the supervisor's, as the shell tells it
    bool ignored;  // ignored by the shell before the run starts
  } cases[] = {{"INT", 128 + 2, false},  {"TERM", 128 + 15, false},
               {"HUP", 128 + 1, false},  {"QUIT", 128 + 3, false},
               {"KILL", 128 + 9, false}, {"HUP", e2e::kExitUnavailable, true}};
  std::vector<std::future<int>> going;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path dir = work.path() / ("run" + std::to_string(i));
    campaign::CopyTree(sample, dir / "sample");
    // Job control on, so that the background run gets SIGINT and SIGQUIT
    // (a shell without it starts background jobs ignoring them).
    const std::string script =
        "set -m; " + std::string(c.ignored ? "trap '' " + std::string(c.signal) + "; " : "") +
        "VT_SUPERVISED=sample VT_FAULTS=read:3:hang@sample " +
        ShellQuote(campaign::Tool("vt_faulty")) + " sample -THREADS:0 > out.txt 2> err.txt & " +
        "pid=$!; echo $pid > started.pid; "
        "for i in $(seq 400); do [ -s vt_faulty.log ] && break; sleep 0.05; done; sleep 0.3; "
        "child=$(cat /proc/$pid/task/$pid/children); "
        "kill -" +
        c.signal +
        " $pid; wait $pid; echo $? > status.txt; "
        "if [ -e /proc/$child ]; then echo left; else echo gone; fi > child.txt";
    going.push_back(std::async(std::launch::async, [dir, script] {
      return platform::RunShell(e2e::ShellCd(dir.string()) + " && bash -c " + ShellQuote(script) +
                                " 2> /dev/null");
    }));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.signal) + (c.ignored ? " ignored" : ""));
    ASSERT_EQ(going[i].get(), 0);
    const fs::path dir = work.path() / ("run" + std::to_string(i));
    RunResult r;
    r.rawLog = e2e::SplitLines(e2e::ReadText(dir / "vt_faulty.log"), "\r\n");
    EXPECT_EQ(ReadNumber(dir / "status.txt"), c.status) << e2e::ReadText(dir / "err.txt");
    const long child = LoggingProcess(r);
    ASSERT_GT(child, 0);
    EXPECT_NE(child, ReadNumber(dir / "started.pid"));
    // Passed on, the signal ends the child first, and the supervisor ends
    // once it has seen the child's end; SIGKILL ends the supervisor first.
    if (std::string(c.signal) != "KILL") {
      EXPECT_EQ(e2e::ReadText(dir / "child.txt"), "gone\n");
    }
    EXPECT_TRUE(GoneWithin(child, std::chrono::seconds(3))) << "the run's process " << child;
    if (c.ignored) {
      EXPECT_NE(r.rawLog.back().find("Erro 4453 ao abrir o arquivo sample"), std::string::npos)
          << r.rawLog.back();
    }
  }
}

// A run on a local disk makes no process: only threads (strace sees every
// fork, vfork and clone).
TEST(SupervisorEndToEnd, ALocalRunMakesNoChild) {
  if (platform::RunShell("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  TempDir work;
  const fs::path sample = campaign::MakeSmallSample(work.path());
  fs::create_directories(work.path() / "merged");
  const RunResult r =
      e2e::RunIn(work.path(), "strace",
                 {"-f", "-o", "calls.txt", "-e", "trace=fork,vfork,clone,clone3", VANTRECK_EXE,
                  "sample", "-MERGE_ALL:-1", "-MERGE_PATH:merged", "-MX", "-THREADS:4"},
                 "vantreck.log");
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  int threads = 0;
  for (const std::string& call : e2e::SplitLines(e2e::ReadText(work.path() / "calls.txt"))) {
    const bool made = call.find("fork(") != std::string::npos ||
                      call.find("clone(") != std::string::npos ||
                      call.find("clone3(") != std::string::npos;
    if (!made) continue;
    EXPECT_NE(call.find("CLONE_THREAD"), std::string::npos) << "a process made: " << call;
    ++threads;
  }
  EXPECT_GT(threads, 0) << "strace saw no thread made, so it proves nothing";
}

// A FUSE file system of the test's own (stuck_fuse.py) that takes the reads
// of one file and never answers them; mounted while the object lives.
class StuckMount {
 public:
  StuckMount(const fs::path& work, const fs::path& source, const std::string& stuck)
      : work_(work), mount_(work / "stuck mount") {  // the list of mounts escapes the blank
    fs::create_directories(mount_);
    const std::string script = std::string(VANTRECK_SOURCE_DIR) + "/tests/e2e/stuck_fuse.py";
    platform::RunShell(e2e::ShellCd(work.string()) + " && (python3 " + ShellQuote(script) + " " +
                       ShellQuote(source.string()) + " " + ShellQuote(mount_.string()) + " " +
                       ShellQuote(stuck) +
                       " ready < /dev/null > fuse.txt 2>&1 & echo $! > fuse.pid)");
    for (int i = 0; i < 100 && !fs::exists(work / "ready"); ++i) {
      if (!e2e::ReadText(work / "fuse.txt").empty()) break;  // it failed
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    mounted_ = fs::exists(work / "ready");
  }
  ~StuckMount() {
    Signal("TERM");
    if (mounted_) platform::RunShell("umount -l " + ShellQuote(mount_.string()));
  }
  bool mounted() const { return mounted_; }
  std::string why() const { return e2e::ReadText(work_ / "fuse.txt"); }
  const fs::path& path() const { return mount_; }
  void Signal(const std::string& signal) const {
    platform::RunShell("kill -" + signal + " " + e2e::ReadText(work_ / "fuse.pid") +
                       " 2> /dev/null");
  }

 private:
  fs::path work_;
  fs::path mount_;
  bool mounted_ = false;
};

// The read of one file blocks in the kernel, past every signal, until the
// file system answers: the run is stopped after the 20-second wait (4453,
// the file named) and the started process ends within the bound (the wait,
// the watch, the shutdown's 5 s and the supervisor's grace), while the
// run's own process is still held there. Without the supervisor the run
// would end only when the file system answers.
TEST(SupervisorEndToEnd, AThreadStuckInTheKernelDoesNotHoldTheExit) {
  if (platform::RunShell("test -w /dev/fuse && command -v python3 > /dev/null") != 0) {
    GTEST_SKIP() << "needs /dev/fuse and python3";
  }
  TempDir work;
  const fs::path sample = campaign::MakeSmallSample(work.path());
  const std::set<std::string> listed = testsupport::DirNames(sample);
  const std::vector<std::string> names(listed.begin(), listed.end());
  const std::string stuck = names[names.size() / 2];
  const StuckMount mount(work.path(), sample, stuck);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a FUSE file system here: " << mount.why();

  // Told from the list of mounts, never by a call into the file system
  // (which may be the dead share): stopped, it would hold such a call.
  fs::create_directory_symlink(mount.path(), work.path() / "link");
  mount.Signal("STOP");
  auto told = std::async(std::launch::async, [&] {
    return platform::VolumeStuckCallsMayHoldTheExit((mount.path() / "x").string()) &&
           platform::VolumeStuckCallsMayHoldTheExit((work.path() / "link" / "x").string()) &&
           platform::VolumeStuckCallsMayHoldTheExit(
               (sample / ".." / mount.path().filename() / "x").string()) &&
           !platform::VolumeStuckCallsMayHoldTheExit(sample.string());
  });
  const bool answered = told.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  mount.Signal("CONT");
  ASSERT_TRUE(answered) << "the check called into the FUSE file system";
  EXPECT_TRUE(told.get());
#ifdef __linux__
  // The mount's type names its client: only some have a known count.
  EXPECT_EQ(platform::posix_system::MountTypeOf(mount.path().string()), "fuse.vtstuck");
  EXPECT_EQ(platform::VolumeSuitedRequestsInFlight(mount.path().string()), 0);
#endif

  const fs::path run = work.path() / "run";
  fs::create_directories(run);
  // Should the run's end wait for the stuck call after all, the file system
  // answers it (by ending) after 60 s, and the time below tells.
  std::promise<void> ended;
  std::thread releaser([&mount, done = ended.get_future()] {
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
      mount.Signal("TERM");
    }
  });
  const RunResult r = e2e::RunIn(run, VANTRECK_EXE, {mount.path().string()}, "vantreck.log");
  ended.set_value();
  releaser.join();
  EXPECT_EQ(r.exitCode, e2e::kExitUnavailable) << r.console << r.errors;
  EXPECT_GE(r.seconds, 20.0);
  EXPECT_LT(r.seconds, 20.0 + 0.25 + 5 + platform::kSupervisorGraceMs / 1000.0 + 2);
  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log.back(), "Erro 4453 ao abrir o arquivo " + (mount.path() / stuck).string() + ".");
  const long child = LoggingProcess(r);
  EXPECT_FALSE(Gone(child)) << "the run's process ended: its call was not stuck";
  mount.Signal("TERM");  // the kernel then fails the call left
  EXPECT_TRUE(GoneWithin(child, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace vt
#endif
