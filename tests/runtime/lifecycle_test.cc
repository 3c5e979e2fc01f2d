/*
 * Follows a run from start to end: the trace switch, the start and stop steps of the modules, the
 * exit path and the callback list. Whole runs go through a probe program whose log, output and
 * status are compared. Code that ends the process runs in a child under EXPECT_EXIT, so its
 * results come back only as an exit code, stderr text or a log file. The callback tests share
 * globals that their fixture resets, since callbacks are plain functions without arguments.
 */
#include "runtime/lifecycle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "runtime/failure.h"
#include "runtime/run_log.h"
#include "runtime/run_log_reader.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using testsupport::LogTexts;
using testsupport::TempDir;

const std::vector<std::string> kStartTrace = {"Basic Momento", "Basic2", "Paises"};
// The fatal stop test picks the first 3 and the last 8 lines of a log by number, so a change in
// the length of either list has to be made there too.
const std::vector<std::string> kStopTrace = {
    "*Basic",
    "*Basic end",
    "*Basic2",
    "*Basic2.MyExit",
    "*Basic2.MyExit end",
    "*Basic2.RodaTodasAsExitProcs",
    "*Basic2.RodaTodasAsExitProcs end",
    "*Basic2 end",
};

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(LifecycleTest, TraceSwitchIsAWholeParameter) {
  // A slash introduces a switch only where the platform lists it as a prefix, so the expected
  // answer for /LI follows kSwitchPrefixes.
  const bool slashIsPrefix = platform::kSwitchPrefixes.find('/') != std::string_view::npos;
  const struct {
    const char* parameter;
    bool trace;
  } cases[] = {
      {"-LI", true},   {"-li", true}, {"-Li", true},   {"/LI", slashIsPrefix},
      {"-LIX", false}, {"LI", false}, {" -LI", false}, {"-LI ", false},
      {"--LI", false}, {"-L", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.trace, IsTraceSwitch(c.parameter)) << c.parameter;
}

// The module markers of a whole run, as the probe starts and stops the modules
// in the program's order.
TEST(LifecycleTest, ModuleMarkersFollowTheTraceSwitch) {
  const std::vector<std::string> traced = Joined({kStartTrace, {"probe end"}, kStopTrace});
  const struct {
    const char* arguments;
    std::vector<std::string> log;
  } cases[] = {
      {"end -LI", traced},         {"end -li", traced},       {"end", {"probe end"}},
      {"end -LIX", {"probe end"}}, {"end LI", {"probe end"}},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case keeps one run's log lines out of the next comparison.
    TempDir dir;
    const testsupport::ProbeRun run = testsupport::RunProbe(dir.path(), c.arguments);
    EXPECT_EQ(0, run.status) << c.arguments;
    EXPECT_EQ("probe end\n", run.out) << c.arguments;
    EXPECT_EQ(c.log, run.log) << c.arguments;
  }
}

TEST(LifecycleTest, ExitCodeChosenByThePassStillRunsTheShutdown) {
  TempDir dir;
  const testsupport::ProbeRun run = testsupport::RunProbe(dir.path(), "exit 7 -LI");
  EXPECT_EQ(7, run.status);
  EXPECT_EQ(Joined({kStartTrace, {"probe exit"}, kStopTrace}), run.log);
}

TEST(LifecycleTest, FatalStopStillRunsTheShutdown) {
  TempDir dir;
  const testsupport::ProbeRun run = testsupport::RunProbe(dir.path(), "fatal \"x y\" -LI");
  EXPECT_EQ(250, run.status);
  // An ASSERT, because the lines below index the log and step 3 and 8 entries into it. It asks for
  // at least 12 lines: 3 start markers, 8 stop markers and the error. Entry 3 is left unchecked.
  ASSERT_GT(run.log.size(), kStartTrace.size() + kStopTrace.size());
  EXPECT_EQ(kStartTrace, std::vector<std::string>(run.log.begin(), run.log.begin() + 3));
  EXPECT_EQ("Error: x y", run.log[4]);
  EXPECT_EQ(kStopTrace, std::vector<std::string>(run.log.end() - 8, run.log.end()));
}

// ---- Module order (each case in a child process of its own) ----

std::string& Record() {
  // Steps are plain functions, so they record into one static string. They run in the child
  // process of each EXPECT_EXIT, so each case starts with an empty record.
  static std::string record;
  return record;
}
void StartA() { Record() += "A+"; }
void StartB() { Record() += "B+"; }
void StartC() { Record() += "C+"; }
void StopA() {
  Record() += "A-";
  // A is started first and so stopped last, which makes this the point where the whole order is
  // known; EXPECT_EXIT matches it on stderr.
  std::fprintf(stderr, "[%s]\n", Record().c_str());
}
void StopB() { Record() += "B-"; }
void StopBExiting() {
  Record() += "B-";
  ExitProcessWith(9);  // a stop step that ends the process: the others still run once
}
void StopC() { Record() += "C-"; }

TEST(LifecycleDeathTest, ModulesStartInOrderAndStopOnceInReverse) {
  const std::vector<ModuleSteps> modules = {{"A", &StartA, &StopA},
                                            {"N", nullptr, nullptr},
                                            {"B", &StartB, &StopB},
                                            {"C", &StartC, &StopC}};
  EXPECT_EXIT(
      {
        StartModules(modules);
        StartModules(modules);  // already started: nothing runs again
        ExitProcessWith(3);
      },
      testing::ExitedWithCode(3), R"(\[A\+B\+C\+C-B-A-\])");

  // Here B ends the process with 9 while the exit with 3 is under way. The later code wins, C- is
  // not repeated and A still stops, so the record is the same as above.
  const std::vector<ModuleSteps> exiting = {{"A", &StartA, &StopA},
                                            {"B", &StartB, &StopBExiting},
                                            {"C", &StartC, &StopC}};
  EXPECT_EXIT(
      {
        StartModules(exiting);
        ExitProcessWith(3);
      },
      testing::ExitedWithCode(9), R"(\[A\+B\+C\+C-B-A-\])");
}

// A stop step whose output failed turns a clean exit into 1 and leaves any
// other code as it is; it sees the code and the reason the exit was given.
void StopFailingAnOutput() {
  // Printed before FailCleanExit, so the line shows the code the exit was given: 0 in the first
  // case, although the process ends with 1.
  std::fprintf(stderr, "[%d %s]\n", ExitCodeOnTheWayOut(), ExitReasonOnTheWayOut().c_str());
  FailCleanExit(1);
}

TEST(LifecycleDeathTest, AStopStepCanFailACleanExitOnly) {
  const std::vector<ModuleSteps> modules = {{"O", nullptr, &StopFailingAnOutput}};
  EXPECT_EXIT(
      {
        StartModules(modules);
        ExitProcessWith(0);
      },
      testing::ExitedWithCode(1), R"(\[0 \])");
  EXPECT_EXIT(
      {
        StartModules(modules);
        ExitProcessWith(250, "why");
      },
      testing::ExitedWithCode(250), R"(\[250 why\])");
}

// An in-process harness sees every process end first, before any stop step,
// and a hook that returns lets the process end as before.
void ThrowingHook(int code) { throw code; }
void ReturningHook(int) { Record() += "hook "; }

TEST(LifecycleDeathTest, ExitHookRunsBeforeTheShutdown) {
  const std::vector<ModuleSteps> modules = {{"A", &StartA, &StopA}};
  EXPECT_EXIT(
      {
        StartModules(modules);
        SetExitHookForTesting(ThrowingHook);
        try {
          // The throw leaves ExitProcessWith before any stop step, so the record goes on from A+
          // without A-. The hook receives the whole int, where a POSIX exit status would keep only
          // the low 8 bits and turn 4453 into 101.
          ExitProcessWith(4453);
        } catch (int code) {
          Record() += "caught " + std::to_string(code) + " ";
        }
        SetExitHookForTesting(ReturningHook);
        ExitProcessWith(5);
      },
      testing::ExitedWithCode(5), R"(\[A\+caught 4453 hook A-\])");
}

TEST(LifecycleDeathTest, MyInicInstallsTheHandlerAndBasicPutsItBack) {
  // A failed EXPECT in the child would not reach the parent, so both findings are folded into the
  // exit code. If the second MyInic took LastResortHandler for the handler to restore, restored
  // would be false.
  EXPECT_EXIT(
      {
        const std::terminate_handler before = std::get_terminate();
        MyInic("Test");
        MyInic("");  // finds the work done
        const bool installed = std::get_terminate() == &LastResortHandler &&
                               LogSequencer() != nullptr &&
                               LogSequencer()->Name() == "SeqAcessoLoga";
        BasicStop();
        const bool restored = std::get_terminate() == before && LogSequencer() == nullptr;
        platform::ExitProcess(installed && restored ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// ---- Callback list ----

std::string& Calls() {
  static std::string calls;
  return calls;
}
TCallBackList* activeList = nullptr;
bool addedB = false;

void CallA() { Calls() += "a"; }
void CallB() { Calls() += "b"; }
void AskAgainOnce() {
  Calls() += "x";
  // The length is 1 only right after the very first x, so the request is made once and the passes
  // come to an end.
  if (Calls().size() == 1) activeList->CallAll("again");
}
void AddBOnce() {
  Calls() += "g";
  if (!addedB) activeList->Add(&CallB);
  addedB = true;
}
void AskAgainAlways() {
  // Goes to the log and not to Calls(), because this runs in a dying child whose memory the parent
  // cannot see.
  LogLine("pass");
  activeList->CallAll("loop");
}

class CallBackTest : public testing::Test {
 protected:
  void SetUp() override {
    SetLogDirectoryForTesting(dir_.path().string());
    Calls().clear();
    addedB = false;
    activeList = &list_;
  }
  void TearDown() override {
    activeList = nullptr;
    SetLogDirectoryForTesting("");
  }
  std::vector<std::string> Log() const { return LogTexts(dir_.path() / LogFileName()); }

  TempDir dir_;
  TCallBackList list_;
};
using CallBackDeathTest = CallBackTest;

TEST_F(CallBackTest, CallbackAskingAgainGetsExactlyOneMorePass) {
  list_.Add(&AskAgainOnce);
  list_.Add(&CallB);
  list_.CallAll("t");
  // The nested request does not interrupt the pass: B still runs, and then the whole list runs
  // once more.
  EXPECT_EQ("xbxb", Calls());
}

TEST_F(CallBackTest, PassReadsTheCountAfreshAndSkipsEmptyEntries) {
  list_.Add(&AddBOnce);
  list_.Add(nullptr);
  list_.Add(&CallA);
  list_.CallAll("t");
  EXPECT_EQ("gab", Calls());  // B, added during the pass, runs in it
  // The empty entry counts too: AddBOnce, null, CallA and CallB.
  EXPECT_EQ(4, list_.Count());

  Calls().clear();
  list_.Remove(&CallA);
  CallBackCallAll(&list_, "t");
  EXPECT_EQ("gb", Calls());

  // Without a list, Remove and CallAll do nothing.
  CallBackRemove(nullptr, &CallA);
  CallBackCallAll(nullptr, "t");
}

TEST_F(CallBackTest, RefreshFormatSettingsRunsTheCallbacks) {
  EnsureCallBackList();
  CallBackAdd(CallBackList(), &CallA, "t");
  RefreshFormatSettings();
  CallBackRemove(CallBackList(), &CallA);
  EXPECT_EQ("a", Calls());
}

TEST_F(CallBackDeathTest, EleventhPassIsAFatalStop) {
  VT_POSIX_ONLY("the dying child writes into its fixture's directory, which only a fork shares");
  list_.Add(&AskAgainAlways);
  EXPECT_EXIT(list_.CallAll("loop"), testing::ExitedWithCode(250), "");
  const std::vector<std::string> log = Log();
  ASSERT_GT(log.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(10, "pass"),
            std::vector<std::string>(log.begin(), log.begin() + 10));
  // Ten passes have run by now; the request for the eleventh stops the process, and the text given
  // to CallAll ends the message.
  EXPECT_EQ("Error: TCBL.CA TCallBackList RC:11 loop", log[10]);
}

TEST_F(CallBackDeathTest, AddWithoutAListIsAFatalStop) {
  VT_POSIX_ONLY("the dying child writes into its fixture's directory, which only a fork shares");
  EXPECT_EXIT(CallBackAdd(nullptr, &CallA, "D.EDFW"), testing::ExitedWithCode(250), "");
  const std::vector<std::string> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ("Error: TCBL.A nil D.EDFW", log[0]);
}

}  // namespace
}  // namespace vt
