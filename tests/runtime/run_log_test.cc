#include "runtime/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "runtime/format.h"
#include "runtime/run_log_reader.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using testsupport::LogLines;
using testsupport::LogTexts;
using testsupport::ReadText;
using testsupport::TempDir;

std::vector<uint32_t>& Waits() {
  static std::vector<uint32_t> waits;
  return waits;
}
void RecordWait(uint32_t milliseconds) { Waits().push_back(milliseconds); }
void RecordAndSleep(uint32_t milliseconds) {
  Waits().push_back(milliseconds);
  platform::SleepMs(milliseconds);
}
void LogWhileWaiting(uint32_t milliseconds) {
  Waits().push_back(milliseconds);
  LogLine("nested");
}

// The log goes to a fresh directory; waits are recorded instead of slept.
class RunLogTest : public testing::Test {
 protected:
  void SetUp() override {
    SetLogDirectoryForTesting(dir_.path().string());
    SetMemoryLogCopyPathForTesting(CopyPath().string());
    SetLogSleepForTesting(&RecordWait);
    SetTraceEnabled(false);
    ResetRunLogForTesting();
    Waits().clear();
  }
  void TearDown() override {
    ResetRunLogForTesting();
    SetLogSleepForTesting(nullptr);
    SetMemoryLogCopyPathForTesting("");
    SetLogDirectoryForTesting("");
    SetTraceEnabled(false);
  }

  std::filesystem::path LogPath() const { return dir_.path() / LogFileName(); }
  std::filesystem::path CopyPath() const { return dir_.path() / "qor.tmp.log"; }

  // Holds the run log the way another instance writing it would.
  platform::File HoldLog() {
    platform::File held;
    EXPECT_EQ(0, platform::OpenFile(LogPath().string(), platform::Access::kReadWrite,
                                    platform::Share::kExclusive, platform::Disposition::kOpenAlways,
                                    held));
    return held;
  }

  static std::string Header(int errorCode) {
    return "start of log kept in memory (<" + LogFileName() + "> error:" + IntText(errorCode) + ")";
  }

  TempDir dir_;
};
using RunLogDeathTest = RunLogTest;

TEST(RunLogNamesTest, StampCarriesTimeProcessAndThread) {
  const std::string stamp = LogStamp();
  ASSERT_TRUE(testsupport::IsLogStamp(stamp)) << stamp;
  EXPECT_EQ(HexText(platform::ProcessId(), 8), stamp.substr(20, 8));
  EXPECT_EQ(HexText(platform::ThreadId(), 8), stamp.substr(29, 8));
  EXPECT_EQ(ZeroPadded(platform::Now().year, 4), stamp.substr(0, 4));

  std::string other;
  uint32_t otherId = 0;
  std::thread([&] {
    other = LogStamp();
    otherId = platform::ThreadId();
  }).join();
  EXPECT_NE(otherId, platform::ThreadId());
  EXPECT_EQ(HexText(otherId, 8), other.substr(29, 8));
}

// The date and time of a stamp are made once a second and kept: a stamp
// after the clock's second moved on carries the new second.
TEST(RunLogNamesTest, StampFollowsTheClockFromSecondToSecond) {
  const auto timeText = [](const platform::LocalTime& t) {
    return ZeroPadded(t.year, 4) + "/" + ZeroPadded(t.month, 2) + "/" + ZeroPadded(t.day, 2) + "-" +
           ZeroPadded(t.hour, 2) + ":" + ZeroPadded(t.minute, 2) + ":" + ZeroPadded(t.second, 2);
  };
  for (int step = 0; step < 2; ++step) {
    const int second = platform::Now().second;
    int waits = 0;
    while (platform::Now().second == second && waits < 400) {
      platform::SleepMs(5);
      ++waits;
    }
    ASSERT_NE(second, platform::Now().second) << "the clock stood still for two seconds";
    std::string stamp, before, after;
    // A second may turn between the clock's reading and the stamp's.
    do {
      before = timeText(platform::Now());
      stamp = LogStamp();
      after = timeText(platform::Now());
    } while (before != after);
    EXPECT_EQ(before, stamp.substr(0, 19));
  }
}

TEST(RunLogNamesTest, LogFileNameComesFromTheProgramFile) {
  const struct {
    const char* program;
    const char* log;
  } cases[] = {
      {"C:/tools/Vantreck.exe", "Vantreck.log"},
      {"/usr/local/bin/vantreck", "vantreck.log"},
      {"/opt/v1.2/vantreck", "vantreck.log"},  // a dot in a directory is no extension
      {"/opt/bin/pack.tar.gz", "pack.tar.log"},
      {"/opt/bin/.exe", "log.log"},
      {"prog.", "prog.log"},
      {"", "log.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.log, LogFileNameFor(c.program)) << c.program;
  EXPECT_EQ("runtime_tests.log", LogFileName());
}

TEST(RunLogNamesTest, MemoryLogCopyGoesToTheTemporaryDirectory) {
  const std::string sep(1, platform::kSeparator);
  const struct {
    std::string temp;
    std::string tmpdir;
    std::string path;
  } cases[] = {
      {"/var/tmp/a", "/ignored", "/var/tmp/a" + sep + "qor.tmp.log"},
      {"/var/tmp/a/", "", "/var/tmp/a/qor.tmp.log"},
      {"", "/run/user/tmp", "/run/user/tmp" + sep + "qor.tmp.log"},
      {"", "", "/tmp" + sep + "qor.tmp.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.path, MemoryLogCopyPathFrom(c.temp, c.tmpdir)) << c.temp << "|" << c.tmpdir;
  }
}

TEST_F(RunLogTest, FirstLineCreatesTheLogWithoutWaiting) {
  ASSERT_FALSE(std::filesystem::exists(LogPath()));
  LogLine("first");
  LogLine("");
  const std::vector<std::string> lines = LogLines(LogPath());
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(" first", lines[0].substr(testsupport::kStampLength));
  // An empty message leaves the stamp and one trailing space.
  EXPECT_EQ(testsupport::kStampLength + 1, lines[1].size());
  EXPECT_EQ(' ', lines[1].back());
  EXPECT_TRUE(Waits().empty());
  EXPECT_EQ(0, MemoryLogSize());
}

TEST_F(RunLogTest, LinesAreAppendedToWhatTheLogHolds) {
  std::ofstream(LogPath(), std::ios::binary) << "an older run\r\n";
  LogLine("this run");
  const std::vector<std::string> lines = LogLines(LogPath());
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("an older run", lines[0]);
  EXPECT_EQ(" this run", lines[1].substr(testsupport::kStampLength));
}

TEST_F(RunLogTest, ReportLineGoesBareToTheConsoleAndStampedToTheLog) {
  testing::internal::CaptureStdout();
  ReportLine("12 BGL files found");
  ReportLine("unknown BGL: a\x01\xC3\xA3\xE9.BGL");
  ReportLine("log text", "console text");
  const std::string console = testing::internal::GetCapturedStdout();
#ifdef _WIN32
  // Both go out in the ANSI code page (1252 under Wine): "ã" is its byte E3,
  // which the console escapes as it escapes every byte that is not UTF-8.
  if (platform::ToOutputEncoding("\xC3\xA3") != "\xE3") GTEST_SKIP() << "not code page 1252";
  EXPECT_EQ("12 BGL files found\nunknown BGL: a\\x01\\xE3\\xE9.BGL\nconsole text\n", console);
  EXPECT_EQ(std::vector<std::string>(
                {"12 BGL files found", "unknown BGL: a\\x01\xE3\xE9.BGL", "log text"}),
            LogTexts(LogPath()));
#else
  EXPECT_EQ("12 BGL files found\nunknown BGL: a\\x01\xC3\xA3\\xE9.BGL\nconsole text\n", console);
  EXPECT_EQ(std::vector<std::string>(
                {"12 BGL files found", "unknown BGL: a\\x01\xC3\xA3\xE9.BGL", "log text"}),
            LogTexts(LogPath()));
#endif
}

// A name from outside may hold CR or LF, even a whole forged line: the log
// gets it escaped, on the line of the text that carries it.
TEST_F(RunLogTest, ATextNeverBreaksItsLine) {
  const std::string forged = "2011/12/06-14:03:27 000004D2/00000A3C  0 end ok";
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"unknown BGL: x\r\n" + forged + ".BGL", "unknown BGL: x\\x0D\\x0A" + forged + ".BGL"},
      {"a\nb", "a\\x0Ab"},
      {"a\rb", "a\\x0Db"},
      {"tab\tdel\x7f", "tab\\x09del\\x7F"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(LogPath());
    LogLine(c.text);
    const std::string bytes = ReadText(LogPath());
    ASSERT_EQ(testsupport::kStampLength + 1 + c.written.size() + 2, bytes.size()) << c.written;
    EXPECT_EQ(c.written + "\r\n", bytes.substr(testsupport::kStampLength + 1)) << c.written;
  }
}

TEST_F(RunLogTest, TraceLinesNeedTheSwitch) {
  TraceLine("not traced");
  SetTraceEnabled(true);
  TraceLine("traced");
  EXPECT_EQ(std::vector<std::string>({"traced"}), LogTexts(LogPath()));
}

// Another writer holds the log: a line waits 10 times 500 ms, then goes to
// memory and fastRetry is set; later lines wait 25 ms; once the log is free the
// kept lines go first.
TEST_F(RunLogTest, LockedLogIsWaitedForThenKeptInMemoryUntilFree) {
  {
    platform::File held = HoldLog();
    LogLine("one");
    EXPECT_EQ(std::vector<uint32_t>(10, 500), Waits());
    EXPECT_EQ("", ReadText(LogPath()));
    EXPECT_EQ(2, MemoryLogSize());
    EXPECT_EQ(std::vector<std::string>({Header(platform::kErrSharingViolation), "one"}),
              LogTexts(CopyPath()));

    Waits().clear();
    LogLine("two");
    EXPECT_EQ(std::vector<uint32_t>(10, 25), Waits());
    EXPECT_EQ(std::vector<std::string>({Header(platform::kErrSharingViolation), "one", "two"}),
              LogTexts(CopyPath()));
  }
  Waits().clear();
  LogLine("three");
  LogLine("four");
  EXPECT_TRUE(Waits().empty());
  EXPECT_EQ(0, MemoryLogSize());
  EXPECT_EQ(std::vector<std::string>({Header(platform::kErrSharingViolation), "one", "two",
                                      "end of log kept in memory", "three", "four"}),
            LogTexts(LogPath()));
  // The hand-over line and the current line carry the same stamp.
  const std::vector<std::string> lines = LogLines(LogPath());
  EXPECT_EQ(lines[3].substr(0, testsupport::kStampLength),
            lines[4].substr(0, testsupport::kStampLength));
}

TEST_F(RunLogTest, LogThatCannotBeOpenedGoesToMemoryWithoutWaiting) {
  // A directory in the log's place: refused at once with the OS's code.
  std::filesystem::create_directory(LogPath());
  platform::File probe;
  const int directoryCode =
      platform::OpenFile(LogPath().string(), platform::Access::kReadWrite,
                         platform::Share::kExclusive, platform::Disposition::kOpenExisting, probe);
  ASSERT_NE(0, directoryCode);
  LogLine("refused");
  EXPECT_TRUE(Waits().empty());
  EXPECT_EQ(std::vector<std::string>({Header(directoryCode), "refused"}), LogTexts(CopyPath()));

  // A log directory that does not exist: every attempt fails to create it.
  ResetRunLogForTesting();
  SetLogDirectoryForTesting((dir_.path() / "missing").string());
  LogLine("nowhere");
  EXPECT_TRUE(Waits().empty());
  EXPECT_EQ(std::vector<std::string>({Header(platform::kErrFileNotFound), "nowhere"}),
            LogTexts(CopyPath()));
}

TEST_F(RunLogTest, MemoryLogKeepsTheNewest257Lines) {
  std::filesystem::create_directory(LogPath());
  for (int i = 0; i < 300; ++i) LogLine("line " + IntText(i));
  EXPECT_EQ(257, MemoryLogSize());
  const std::vector<std::string> copy = LogTexts(CopyPath());
  ASSERT_EQ(257u, copy.size());
  EXPECT_EQ("line 43", copy.front());  // the header and lines 0..42 are gone
  EXPECT_EQ("line 299", copy.back());
}

// Writes that the file system cuts short: the first half of the bytes goes to
// the file, then the write stops, either with a short count (a full disk, a
// file size limit) or with an error.
class CutWrites : public platform::ForwardingFileSystem {
 public:
  CutWrites(int errorCode)
      : ForwardingFileSystem(platform::NativeFileSystem()), error_(errorCode) {}
  int Write(platform::NativeHandle h, const void* data, size_t size, size_t& written) override {
    const int rc = ForwardingFileSystem::Write(h, data, size / 2, written);
    return rc != 0 ? rc : error_;
  }

 private:
  int error_;
};

TEST_F(RunLogTest, AWriteCutShortLeavesNoFragmentInTheLog) {
  constexpr int kShortCount = -1;  // no OS code: the write only came up short
  constexpr int kIoError = 5;
  for (const int error : {0, kIoError}) {
    SCOPED_TRACE(error);
    std::filesystem::remove(LogPath());
    ResetRunLogForTesting();
    LogLine("before");
    const std::string before = ReadText(LogPath());
    CutWrites cut(error);
    {
      platform::ScopedFileSystem use(&cut);
      LogLine("cut short");
      LogLine("cut again");  // the kept line's write is cut too
      EXPECT_EQ(before, ReadText(LogPath()));
    }
    LogLine("whole");
    EXPECT_EQ(std::vector<std::string>({"before", Header(error == 0 ? kShortCount : error),
                                        "cut short", "cut again", "end of log kept in memory",
                                        "whole"}),
              LogTexts(LogPath()));
  }
}

class FailWrites : public platform::ForwardingFileSystem {
 public:
  FailWrites() : ForwardingFileSystem(platform::NativeFileSystem()) {}
  int Write(platform::NativeHandle, const void*, size_t, size_t& written) override {
    written = 0;
    return kDiskFull;
  }
  static constexpr int kDiskFull = 28;
};

// The log opens but no write gets through: the memory log still keeps each
// line as a line, at most 257 of them, and hands them over in order.
TEST_F(RunLogTest, ALogThatOpensButTakesNoWriteKeepsLinesBoundedAndWhole) {
  FailWrites failing;
  {
    platform::ScopedFileSystem use(&failing);
    for (int i = 0; i < 300; ++i) LogLine("line " + IntText(i));
    EXPECT_EQ(257, MemoryLogSize());
  }
  LogLine("back");
  std::vector<std::string> expected;
  for (int i = 43; i < 300; ++i) expected.push_back("line " + IntText(i));
  expected.push_back("end of log kept in memory");
  expected.push_back("back");
  EXPECT_EQ(expected, LogTexts(LogPath()));
}

// TEMP may be shared: a link planted under the copy's name is not written
// through, whatever it points to; a copy of its own is rewritten as before.
void ExpectNoCopyThroughALink(const std::filesystem::path& dir, const std::filesystem::path& copy,
                              void (*plant)(const std::filesystem::path& to,
                                            const std::filesystem::path& link)) {
  std::filesystem::create_directory(dir / LogFileName());  // the log cannot be written
  const std::filesystem::path victim = dir / "victim";
  std::ofstream(victim, std::ios::binary) << "keep";
  plant(victim, copy);
  LogLine("held in memory");
  EXPECT_EQ("keep", ReadText(victim));
  EXPECT_EQ(1, MemoryLogSize() - 1);  // the line is still kept, behind the header
  std::filesystem::remove(copy);
  LogLine("copied");
  EXPECT_EQ(3u, LogTexts(copy).size());
}

TEST_F(RunLogTest, TheMemoryLogCopyNeverWritesThroughALink) {
  ExpectNoCopyThroughALink(dir_.path(), CopyPath(), [](const auto& to, const auto& link) {
    std::filesystem::create_hard_link(to, link);
  });
}

TEST_F(RunLogTest, TheMemoryLogCopyNeverWritesThroughASymbolicLink) {
  VT_POSIX_ONLY("symbolic links");
  ExpectNoCopyThroughALink(dir_.path(), CopyPath(), [](const auto& to, const auto& link) {
    std::filesystem::create_symlink(to, link);
  });
}

TEST_F(RunLogTest, LineLoggedDuringALogWriteIsDropped) {
  SetLogSleepForTesting(&LogWhileWaiting);
  {
    platform::File held = HoldLog();
    LogLine("outer");
  }
  EXPECT_EQ(10u, Waits().size());
  LogLine("after");
  EXPECT_EQ(std::vector<std::string>({Header(platform::kErrSharingViolation), "outer",
                                      "end of log kept in memory", "after"}),
            LogTexts(LogPath()));
}

TEST_F(RunLogTest, SequencerKeepsThreadsFromLosingOrMixingLines) {
  CreateLogSequencer();
  ASSERT_NE(nullptr, LogSequencer());
  EXPECT_EQ("SeqAcessoLoga", LogSequencer()->Name());
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LogLine("thread " + IntText(t) + " line " + IntText(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  FreeLogSequencer();
  EXPECT_EQ(nullptr, LogSequencer());

  const std::vector<std::string> texts = LogTexts(LogPath());
  EXPECT_EQ(size_t(kThreads * kLines), texts.size());
  std::vector<int> next(kThreads, 0);
  for (const std::string& text : texts) {
    const int t = text[7] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << text;
    EXPECT_EQ("thread " + IntText(t) + " line " + IntText(next[size_t(t)]++), text);
  }
}

// The real wait, against another process that holds the log for a while.
TEST_F(RunLogTest, LineWaitsInSteadyStepsForAnotherProcess) {
  SetLogSleepForTesting(&RecordAndSleep);
  const std::filesystem::path ready = dir_.path() / "holding";
  ASSERT_EQ(0, platform::RunShell(testsupport::ShellBackground(
                   testsupport::ShellQuote(std::string(VANTRECK_TOOLS_DIR) + "/vt_runtime_probe") +
                   " lockhold " + testsupport::ShellQuote(LogPath().string()) + " 1200 " +
                   testsupport::ShellQuote(ready.string()))));
  for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i) platform::SleepMs(10);
  ASSERT_TRUE(std::filesystem::exists(ready));

  const uint32_t start = platform::TickCount();
  LogLine("after the wait");
  const uint32_t elapsed = platform::TickCount() - start;
  ASSERT_FALSE(Waits().empty());
  EXPECT_LE(Waits().size(), 10u);
  EXPECT_EQ(std::vector<uint32_t>(Waits().size(), 500), Waits());
  EXPECT_GE(elapsed, 500u * Waits().size());
  EXPECT_EQ(0, MemoryLogSize());
  EXPECT_EQ(std::vector<std::string>({"after the wait"}), LogTexts(LogPath()));
}

// Without a writable log, a whole run's lines end up in the copy in TEMP; the
// shutdown discards the memory log without writing it.
TEST(RunLogProbeTest, CopyOfTheMemoryLogGoesToTEMP) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "vt_runtime_probe.log");
  const testsupport::ProbeRun run = testsupport::RunProbe(dir.path(), "end");
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("probe end\n", run.out);
  const std::vector<std::string> copy = LogTexts(dir.path() / "temp" / "qor.tmp.log");
  ASSERT_EQ(2u, copy.size());
  EXPECT_EQ(0u, copy[0].find("start of log kept in memory (<vt_runtime_probe.log> error:"));
  EXPECT_EQ("probe end", copy[1]);
}

class RefusingSequencer : public TSequencializadorDeAcesso {
 public:
  RefusingSequencer() : TSequencializadorDeAcesso("Refusing") {}
  bool TryLock() override { return false; }
  void Unlock() override {}
};

TEST_F(RunLogDeathTest, LockaStopsTheRunWhenTheLockIsRefused) {
  VT_POSIX_ONLY("the dying child writes into its fixture's directory, which only a fork shares");
  RefusingSequencer sequencer;
  EXPECT_EXIT(Locka(sequencer), testing::ExitedWithCode(250), "");
  const std::vector<std::string> texts = LogTexts(LogPath());
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ("Error: Mutex.Locka Refusing", texts[0]);
}

}  // namespace
}  // namespace vt
