#include "runtime/failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/format.h"
#include "runtime/run_log.h"
#include "runtime/run_log_reader.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using testsupport::IsDumpEntryLine;
using testsupport::LogTexts;
using testsupport::TempDir;

uint32_t OffsetOf(uintptr_t address) { return uint32_t(address - platform::ProgramCode().start); }

// How far into the program image its code starts, read from the file at
// `path`: for an ELF file (POSIX) the first executable loaded segment against
// the first loaded segment in its program headers; for a PE file (Windows) the
// relative address of the first executable section in its section table. 0
// when the file is neither.
uint64_t CodeOffsetInImage(const std::string& path) {
  const std::string bytes = testsupport::ReadText(path);
  const auto get = [&](size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width && at + i < bytes.size(); ++i) {
      value |= uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
  };
  if (bytes.compare(0, 2, "MZ") == 0) {
    const size_t pe = size_t(get(0x3C, 4));
    if (pe + 4 > bytes.size() || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return 0;
    const uint64_t sections = get(pe + 6, 2);
    const uint64_t optionalSize = get(pe + 20, 2);
    const size_t table = pe + 24 + size_t(optionalSize);
    constexpr uint64_t kSectionSize = 40, kExecutable = 0x20000000;
    for (uint64_t i = 0; i < sections; ++i) {
      const size_t at = size_t(table + i * kSectionSize);
      if ((get(at + 36, 4) & kExecutable) != 0) return get(at + 12, 4);
    }
    return 0;
  }
  if (bytes.compare(0, 4,
                    "\x7F"
                    "ELF") != 0 ||
      bytes[4] != 2)
    return 0;
  const uint64_t tableAt = get(32, 8);
  const uint64_t entrySize = get(54, 2);
  const uint64_t entries = get(56, 2);
  constexpr uint64_t kLoad = 1, kExecutable = 1;
  bool seenLoad = false;
  uint64_t firstLoad = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    const size_t at = size_t(tableAt + i * entrySize);
    if (get(at, 4) != kLoad) continue;
    const uint64_t address = get(at + 16, 8);
    if (!seenLoad) firstLoad = address;
    seenLoad = true;
    if ((get(at + 4, 4) & kExecutable) != 0) return address - firstLoad;
  }
  return 0;
}

// One dump as read back from a log: title, entry lines, closing line.
struct Dump {
  std::string title;
  std::vector<std::string> entryLines;
};

// Reads the dump that starts at log[at]; `at` moves past its closing line.
Dump ReadDump(const std::vector<std::string>& log, size_t& at) {
  Dump dump;
  if (at >= log.size()) {
    ADD_FAILURE() << "no dump at line " << at;
    return dump;
  }
  dump.title = log[at++];
  while (at < log.size() && log[at] != "--------") {
    EXPECT_TRUE(IsDumpEntryLine(log[at]) || log[at] == "<pilha vazia>") << log[at];
    dump.entryLines.push_back(log[at++]);
  }
  EXPECT_LT(at, log.size()) << "dump without its closing line";
  ++at;
  return dump;
}

// True when one of the first `within` entries of the dump is `offset` in code.
bool ListsInCode(const Dump& dump, uint32_t offset, size_t within) {
  std::string all;
  for (const std::string& line : dump.entryLines) all += line + " ";
  const std::string wanted = HexText(offset, 8) + " ";
  for (size_t i = 0; i < within && i * 10 < all.size(); ++i) {
    if (all.compare(i * 10, 9, wanted) == 0) return true;
  }
  return false;
}

class FailureTest : public testing::Test {
 protected:
  void SetUp() override {
    SetLogDirectoryForTesting(dir_.path().string());
    StkDumpStart();
  }
  void TearDown() override {
    StkDumpStop();
    SetLogDirectoryForTesting("");
  }
  std::filesystem::path LogPath() const { return dir_.path() / LogFileName(); }

  TempDir dir_;
};
using FailureDeathTest = FailureTest;

TEST_F(FailureTest, PrintDumpPutsEightEntriesOnALine) {
  const struct {
    int count;
    std::vector<std::string> lines;
  } cases[] = {
      {0, {"<pilha vazia>"}},
      {8, {"00000001  00000002? 00000003  00000004? 00000005  00000006? 00000007  00000008?"}},
      {9,
       {"00000001  00000002? 00000003  00000004? 00000005  00000006? 00000007  00000008?",
        "00000009 "}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(LogPath());
    TDumpInfo info;
    info.className = "EInOutError";
    info.message = "disk gone";
    for (int i = 1; i <= c.count; ++i) info.entries.push_back({uint32_t(i), uint8_t(i % 2)});
    PrintDump(info);
    std::vector<std::string> expected = {"EInOutError: disk gone"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back("--------");
    EXPECT_EQ(expected, LogTexts(LogPath())) << c.count << " entries";
  }
}

[[gnu::noinline]] TFailure MakeRoot() { return TFailure("root failure"); }
[[gnu::noinline]] TFailure MakeInOut() { return EInOutError("disk gone"); }
[[gnu::noinline]] TFailure MakeRange() { return ERangeError("hour 70000"); }

// The failure records where it was made, and the captured chain lists that
// point among its first entries.
TEST_F(FailureTest, FailureRecordsItsRaisePointAndChain) {
  const struct {
    TFailure (*make)();
    const char* className;
    const char* message;
  } cases[] = {
      {&MakeRoot, "Exception", "root failure"},
      {&MakeInOut, "EInOutError", "disk gone"},
      {&MakeRange, "ERangeError", "hour 70000"},
  };
  for (const auto& c : cases) {
    const TFailure failure = c.make();
    EXPECT_STREQ(c.message, failure.what());
    const uintptr_t function = reinterpret_cast<uintptr_t>(c.make);
    EXPECT_GT(failure.Address(), function) << c.message;
    EXPECT_LT(failure.Address(), function + 512) << c.message;

    const TDumpInfo& last = LastFailure();
    EXPECT_EQ(c.message, last.message);
    ASSERT_GE(last.entries.size(), 4u);
    bool listed = false;
    for (size_t i = 0; i < 4; ++i) {
      listed = listed || (last.entries[i].offset == OffsetOf(failure.Address()) &&
                          last.entries[i].inCode == 1);
    }
    EXPECT_TRUE(listed) << c.message;
  }
}

// Dump entries count from the start of the code; the run-error and report
// lines count from the start of the image, which lies before it.
TEST_F(FailureTest, DumpOffsetsCountFromTheCodeReportLinesFromTheImage) {
  const uint64_t codeOffset = CodeOffsetInImage(platform::ProgramPath());
  ASSERT_GT(codeOffset, 0u) << "this build puts its code at the start of its image";
  const platform::CodeRange code = platform::ProgramCode();
  EXPECT_EQ(code.start - code.imageStart, codeOffset);
  const TFailure failure = MakeInOut();
  EXPECT_EQ(ImageOffset(failure.Address()), CodeOffset(failure.Address()) + codeOffset);
  EXPECT_EQ(CodeOffset(failure.Address()), uint32_t(failure.Address() - code.start));
  bool listed = false;
  for (const TDumpEntry& entry : LastFailure().entries) {
    listed = listed || entry.offset == CodeOffset(failure.Address());
  }
  EXPECT_TRUE(listed);
}

TEST_F(FailureTest, NothingIsCapturedOutsideTheStackDumpModule) {
  MakeInOut();
  StkDumpStop();
  EXPECT_EQ("", LastFailure().message);
  MakeRoot();
  EXPECT_EQ("", LastFailure().message);
  EXPECT_TRUE(LastFailure().entries.empty());
  StkDumpStart();
}

TEST_F(FailureTest, DumpCurrentStackListsTheCallersInCode) {
  DumpCurrentStack("here");
  const std::vector<std::string> log = LogTexts(LogPath());
  size_t at = 0;
  const Dump dump = ReadDump(log, at);
  EXPECT_EQ("VODO: here", dump.title);
  EXPECT_EQ(log.size(), at);
  ASSERT_FALSE(dump.entryLines.empty());
  EXPECT_EQ(' ', dump.entryLines[0][8]);  // the innermost caller is program code
}

TEST_F(FailureDeathTest, RunError250assertStopsOnlyOnAFalseCondition) {
  VT_POSIX_ONLY("the dying child writes into its fixture's directory, which only a fork shares");
  RunError250assert(true, "count");
  EXPECT_FALSE(std::filesystem::exists(LogPath()));

  EXPECT_EXIT(RunError250assert(false, "count"), testing::ExitedWithCode(250), "");
  const std::vector<std::string> log = LogTexts(LogPath());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ("Error: RunError250assert: count", log[0]);
  size_t at = 1;
  EXPECT_EQ("VODO: RunError250:RunError250assert: count", ReadDump(log, at).title);
  EXPECT_EQ(log.size(), at);
}

TEST(FailureProbeTest, FatalStopLogsDumpsPrintsAndExits250) {
  TempDir dir;
  const testsupport::ProbeRun run =
      testsupport::RunProbe(dir.path(),
                            "fatal " + testsupport::ShellQuote("Estouro de NumBols:12201"));
  EXPECT_EQ(250, run.status);
  EXPECT_TRUE(
      std::regex_match(run.out, std::regex("probe fatal\nRuntime error 250 at [0-9A-F]{8}\n")))
      << run.out;
  ASSERT_GE(run.log.size(), 3u);
  EXPECT_EQ("probe fatal", run.log[0]);
  EXPECT_EQ("Error: Estouro de NumBols:12201", run.log[1]);
  size_t at = 2;
  const Dump dump = ReadDump(run.log, at);
  EXPECT_EQ("VODO: RunError250:Estouro de NumBols:12201", dump.title);
  EXPECT_FALSE(dump.entryLines.empty());
  EXPECT_EQ(run.log.size(), at);
}

// A failure that nothing handles is reported twice, the second time from the
// handler's own repeated raise, then ends in the fatal stop.
TEST(FailureProbeTest, UnhandledFailureIsReportedTwiceThenStops) {
  const struct {
    const char* arguments;
    std::string className;
    std::string message;
    bool knownAddress;  // only a TFailure knows where it was raised
  } cases[] = {
      {"unhandled \"disk gone\"", "EInOutError", "disk gone", true},
      {"foreign idx", "std::out_of_range", "idx", false},
  };
  const uint64_t codeOffset = CodeOffsetInImage(std::string(VANTRECK_TOOLS_DIR) +
                                                "/vt_runtime_probe" + testsupport::kProgramSuffix);
  ASSERT_GT(codeOffset, 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    const testsupport::ProbeRun run = testsupport::RunProbe(dir.path(), c.arguments);
    EXPECT_EQ(250, run.status);
    EXPECT_TRUE(
        std::regex_match(run.out, std::regex("probe \\w+\nRuntime error 250 at [0-9A-F]{8}\n")))
        << run.out;

    const std::regex reportLine("Exception Error at ([0-9A-F]{8,16}) ([0-9A-F]{8})  " +
                                c.className + " " + c.message);
    const std::vector<std::string>& log = run.log;
    size_t at = 1;
    std::string addresses[2];
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_LT(at + 2, log.size());
      std::smatch match;
      ASSERT_TRUE(std::regex_match(log[at], match, reportLine)) << log[at];
      addresses[round] = match[1];
      const uint32_t offset = uint32_t(std::stoul(match[2], nullptr, 16));
      EXPECT_EQ("exception " + c.className + ":" + c.message + " [Basic.MyExceptHandler]",
                log[at + 1]);
      at += 2;
      const Dump dump = ReadDump(log, at);
      EXPECT_EQ(c.className + ": " + c.message, dump.title);
      EXPECT_FALSE(dump.entryLines.empty());
      if (c.knownAddress || round == 1) {
        // The report line's offset is within the image, the dump's within the code.
        ASSERT_GT(offset, codeOffset);
        EXPECT_TRUE(ListsInCode(dump, uint32_t(offset - codeOffset), 4))
            << "image offset " << HexText(offset, 8);
      } else {
        EXPECT_EQ("00000000", addresses[round]);
      }
    }
    EXPECT_NE(addresses[0], addresses[1]);
    ASSERT_LT(at, log.size());
    EXPECT_EQ("Error: [Basic.MyExceptHandler]", log[at++]);
    EXPECT_EQ("VODO: RunError250:[Basic.MyExceptHandler]", ReadDump(log, at).title);
    EXPECT_EQ(log.size(), at);
  }
}

// A processor fault, raised for real in a child process: exit code 250, the
// run-error line on the console and one report line in the log. A stack
// overflow (POSIX) shows that the report runs on a stack of its own.
TEST(FailureProbeTest, ProcessorFaultsEndTheRunWith250AndAReport) {
  const struct {
    const char* kind;
    std::string report;  // the fault's name and description
  } cases[] = {
#ifdef _WIN32
      // Windows reports them as exceptions. It has no bus error a program can
      // cause on its own (an in-page error needs a failing device), and Wine,
      // which runs these tests, ends a thread whose stack overflows without
      // dispatching the exception, so no handler could report it there.
      {"segv", "EXCEPTION_ACCESS_VIOLATION access violation"},
      {"ill", "EXCEPTION_ILLEGAL_INSTRUCTION illegal instruction"},
      {"fpe", "EXCEPTION_INT_DIVIDE_BY_ZERO arithmetic fault"},
#else
      {"segv", "SIGSEGV segmentation fault"},
      {"overflow", "SIGSEGV segmentation fault"},
      {"bus", "SIGBUS bus error"},
      {"ill", "SIGILL illegal instruction"},
      {"fpe", "SIGFPE arithmetic fault"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    const testsupport::ProbeRun run =
        testsupport::RunProbe(dir.path(), std::string("fault ") + c.kind);
    EXPECT_EQ(250, run.status);
    std::smatch console;
    ASSERT_TRUE(std::regex_match(run.out, console,
                                 std::regex("probe fault\nRuntime error 250 at ([0-9A-F]{8})\n")))
        << run.out;
    // LogTexts has checked every line's stamp and its CR LF.
    ASSERT_EQ(2u, run.log.size());
    EXPECT_EQ("probe fault", run.log[0]);
    std::smatch report;
    ASSERT_TRUE(std::regex_match(run.log[1], report,
                                 std::regex("Exception Error at [0-9A-F]{8,16} ([0-9A-F]{8})  " +
                                            c.report + " at [0-9A-F]{8,16}")))
        << run.log[1];
    EXPECT_EQ(console[1], report[1]);  // the same stopping point
  }
}

struct CustomFailure : std::runtime_error {
  CustomFailure() : std::runtime_error("custom") {}
};

TEST(FailureNamesTest, ForeignClassNamesAreReadable) {
  EXPECT_EQ("std::bad_alloc", ForeignClassName(std::bad_alloc()));
  EXPECT_EQ("std::out_of_range", ForeignClassName(std::out_of_range("x")));
  EXPECT_EQ("std::runtime_error", ForeignClassName(std::runtime_error("x")));
  // A class of its own is not passed off as its standard base.
  const std::string custom = ForeignClassName(CustomFailure());
  EXPECT_NE("std::runtime_error", custom);
  EXPECT_NE(std::string::npos, custom.find("CustomFailure"));
}

}  // namespace
}  // namespace vt
