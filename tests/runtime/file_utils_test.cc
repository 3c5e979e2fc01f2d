#include "runtime/file_utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "runtime/dos.h"
#include "runtime/failure.h"
#include "runtime/format.h"
#include "runtime/run_log.h"
#include "runtime/run_log_reader.h"
#include "support/fault_file_system.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::FaultError;
using testsupport::FaultFileSystem;
using testsupport::FaultKind;
using testsupport::ReadText;
using testsupport::ShellQuote;

const std::string kProbe = std::string(VANTRECK_TOOLS_DIR) + "/fs_probe";

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Content that tells every block apart, so a misplaced block shows.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  uint32_t x = 12345;
  for (char& c : text) {
    x = x * 1103515245 + 12345;
    c = char(x >> 16);
  }
  return text;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int64_t LastWriteTime(const fs::path& path) {
  platform::File file;
  int64_t seconds = -1;
  if (platform::OpenFile(path.string(), platform::Access::kRead, platform::Share::kShareAll,
                         platform::Disposition::kOpenExisting, file) == 0) {
    file.GetLastWriteTime(seconds);
  }
  return seconds;
}

void SetLastWriteTime(const fs::path& path, int64_t seconds) {
  platform::File file;
  ASSERT_EQ(platform::OpenFile(path.string(), platform::Access::kWrite, platform::Share::kShareAll,
                               platform::Disposition::kOpenExisting, file),
            0);
  ASSERT_EQ(file.SetLastWriteTime(seconds), 0);
}

// Has another process lock `path` exclusively for `ms` milliseconds; returns
// once the lock is held.
void HoldInOtherProcess(const fs::path& path, int ms) {
  const fs::path ready = path.string() + ".ready";
  fs::remove(ready);
  ASSERT_EQ(platform::RunShell(testsupport::ShellBackground(
                ShellQuote(kProbe) + " hold " + ShellQuote(path.string()) + " " +
                std::to_string(ms) + " " + ShellQuote(ready.string()))),
            0);
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i) platform::SleepMs(10);
  ASSERT_TRUE(fs::exists(ready)) << "the lock holder did not start";
}

// Hides a file whose name starts with a dot: POSIX needs nothing more,
// Windows its hidden attribute.
void Hide(const fs::path& path) {
#ifdef _WIN32
  ASSERT_EQ(platform::RunShell("attrib +h " + ShellQuote(path.string())), 0);
#else
  ASSERT_EQ(path.filename().string()[0], '.');
#endif
}

// Tells the holder of `path` to let go and waits until it has.
void Release(const fs::path& path) {
  std::ofstream(path.string() + ".ready.stop").close();
  for (int i = 0; i < 300; ++i) {
    platform::File file;
    if (platform::OpenFile(path.string(), platform::Access::kRead, platform::Share::kExclusive,
                           platform::Disposition::kOpenExisting, file) == 0) {
      return;
    }
    platform::SleepMs(10);
  }
}

// Whether an open that shares everything gets past an exclusive holder:
// POSIX's share-all open takes no lock, Windows's share mode 0 keeps out
// every open.
#ifdef _WIN32
constexpr bool kShareAllPassesAHolder = false;
#else
constexpr bool kShareAllPassesAHolder = true;
#endif

// Exit status of another process trying to lock `path` exclusively.
int TryLockInOtherProcess(const fs::path& path) {
  return platform::RunShell(ShellQuote(kProbe) + " hold " + ShellQuote(path.string()) + " 0 " +
                            ShellQuote(path.string() + ".ready"));
}

// True when permissions bind this process (they do not for a superuser).
bool PermissionsApply(const fs::path& readOnlyDir) {
  std::ofstream probe(readOnlyDir / "probe");
  bool created = probe.is_open();
  probe.close();
  fs::remove(readOnlyDir / "probe");
  return !created;
}

// Where '/' is the separator, only '/' ends a directory: a path ending in '\'
// or ':' names a directory of that name. Where '\' is, all three end one.
TEST(NormaliseDirectoryTest, Cases) {
  const struct {
    char separator;
    std::string in;
    std::string out;
  } cases[] = {
      {'/', "  /data  ", "/data/"},
      {'/', "/data/", "/data/"},
      {'/', "x/", "x/"},
      {'/', "data", "data/"},
      {'/', "out\\", "out\\/"},
      {'/', "C:", "C:/"},
      {'/', "C:\\data\\", "C:\\data\\/"},
      {'/', "\t/data\t", "\t/data\t/"},  // only code 32 is trimmed
      {'/', "", ""},
      {'/', "    ", ""},
      {'\\', "  C:\\data  ", "C:\\data\\"},
      {'\\', "C:", "C:"},
      {'\\', "C:\\data\\", "C:\\data\\"},
      {'\\', "x/", "x/"},
      {'\\', "data", "data\\"},
      {'\\', "    ", ""},
  };
  for (const auto& c : cases) {
    std::string path = c.in;
    NormaliseDirectoryFor(path, c.separator);
    EXPECT_EQ(path, c.out) << "'" << c.in << "' separator " << c.separator;
  }
  // The program's own rule is the platform's.
  std::string path = "out\\";
  NormaliseDirectory(path);
  std::string expected = "out\\";
  NormaliseDirectoryFor(expected, platform::kSeparator);
  EXPECT_EQ(expected, path);
}

class FileUtilsTest : public ::testing::Test {
 protected:
  fs::path P(const std::string& name) const { return dir_.path() / name; }
  std::string S(const std::string& name) const { return P(name).string(); }
  // Shared by a test with a portable fixture and one with a POSIX-only one.
  void ExpectMoveAcrossFileSystemsCopiesUnderAHiddenName(void (*plant)(const fs::path& to,
                                                                       const fs::path& link));

  testsupport::TempDir dir_;
};

TEST_F(FileUtilsTest, EraseFile) {
  WriteFile(P("a"), "x");
  fs::create_directory(P("sub"));
  EXPECT_TRUE(EraseFile(S("a")));
  EXPECT_FALSE(fs::exists(P("a")));
  EXPECT_FALSE(EraseFile(S("a")));
  EXPECT_FALSE(EraseFile(S("sub")));
  EXPECT_TRUE(fs::exists(P("sub")));
}

TEST_F(FileUtilsTest, DeleteFilesTakesOrdinaryMatchesOnly) {
  for (const char* name : {"a.BGL", "B.bgl", "c.txt", ".h.BGL"}) WriteFile(P(name), "x");
  Hide(P(".h.BGL"));
  for (int i = 0; i < 50; ++i) WriteFile(P("n" + std::to_string(i) + ".BGL"), "x");
  fs::create_directory(P("sub.BGL"));
  EXPECT_TRUE(DeleteFiles(dir_.WithSeparator() + "*.BGL"));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"c.txt", ".h.BGL", "sub.BGL"}));

  EXPECT_TRUE(DeleteFiles(S("c.txt")));
  EXPECT_FALSE(fs::exists(P("c.txt")));
  EXPECT_TRUE(DeleteFiles(S("missing.BGL")));
  EXPECT_TRUE(DeleteFiles(S("nowhere/*.BGL")));
}

TEST_F(FileUtilsTest, DeleteFilesStopsAtAFileItCannotDelete) {
  fs::create_directory(P("locked"));
  WriteFile(P("locked/a.BGL"), "x");
  WriteFile(P("locked/b.BGL"), "x");
  fs::permissions(P("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  if (!PermissionsApply(P("locked"))) {
    fs::permissions(P("locked"), fs::perms::owner_all);
    GTEST_SKIP() << "permissions do not bind a superuser";
  }
  EXPECT_FALSE(DeleteFiles(S("locked/*.BGL")));
  fs::permissions(P("locked"), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(P("locked/a.BGL")));
  EXPECT_TRUE(fs::exists(P("locked/b.BGL")));
}

TEST_F(FileUtilsTest, FileFoundSeesOrdinaryFilesOnly) {
  WriteFile(P("a.BGL"), "x");
  WriteFile(P(".h.BGL"), "x");
  Hide(P(".h.BGL"));
  fs::create_directory(P("sub.BGL"));
  EXPECT_TRUE(FileFound(S("a.BGL")));
  EXPECT_TRUE(FileFound(S("A.bgl")));
  EXPECT_TRUE(FileFound(S("*.BGL")));
  EXPECT_FALSE(FileFound(S(".h.BGL")));
  EXPECT_FALSE(FileFound(S("sub.BGL")));
  EXPECT_FALSE(FileFound(S("b.BGL")));
  EXPECT_FALSE(FileFound(S("nowhere/a.BGL")));
}

TEST_F(FileUtilsTest, RenameWithRetryRenamesAndRefusesAnExistingTarget) {
  WriteFile(P("a"), "A");
  WriteFile(P("b"), "B");
  // Not a busy file: no retry, which would first sleep the limit's quarter
  // (1 s, the longest interval): well beyond what one rename takes even on a
  // loaded machine.
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(RenameWithRetry(S("a"), S("b"), 4));
  EXPECT_LT(SecondsSince(start), 1.0);
  EXPECT_EQ(ReadText(P("b")), "B");
  EXPECT_TRUE(RenameWithRetry(S("a"), S("c"), 2));
  EXPECT_FALSE(fs::exists(P("a")));
  EXPECT_EQ(ReadText(P("c")), "A");
}

TEST(RenameWithRetryTest, RetriesBusyFilesWithinTheLimit) {
  struct Case {
    int busy;           // refusals before the rename succeeds
    int refusal;        // the error code of each refusal
    long double limit;  // seconds; the interval is a quarter of it
    bool answer;
    int minCalls, maxCalls;
  };
  // A busy file is tried at 0, 1/4, 2/4 and 3/4 of the limit, and once more
  // at the limit when the clock's tick hides the time spent between. A sleep
  // may last longer on a loaded machine, never shorter: so a file given up
  // on was tried at least twice and at most five times, and not before
  // three quarters of the limit had passed. A file busy twice is renamed at
  // the third call unless a sleep overran by half the limit (0.8 s here).
  const Case cases[] = {
      {2, platform::kErrAccessDenied, 1.6L, true, 3, 3},
      {2, platform::kErrSharingViolation, 1.6L, true, 3, 3},
      {100, platform::kErrAccessDenied, 0.4L, false, 2, 5},
      {100, platform::kErrFileNotFound, 0.4L, false, 1, 1},  // another reason: no retry
      {100, platform::kErrAlreadyExists, 0.4L, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.busy) + "/" + std::to_string(c.refusal));
    int calls = 0;
    auto rename = [&](const std::string&, const std::string&) {
      return ++calls > c.busy ? 0 : c.refusal;
    };
    Clock::time_point start = Clock::now();
    EXPECT_EQ(RenameWithRetry("a", "b", c.limit, rename), c.answer);
    const double seconds = SecondsSince(start);
    EXPECT_GE(calls, c.minCalls);
    EXPECT_LE(calls, c.maxCalls);
    if (!c.answer && c.maxCalls > 1) {
      EXPECT_GE(seconds, double(c.limit) * 3 / 4 - 0.02);
    }
    EXPECT_LT(seconds, double(c.limit) + 10);  // it ends: a generous bound for a loaded machine
  }
}

TEST(RenameWithRetryTest, ZeroLimitRetriesOnlyWithinTheFirstTick) {
  // A refusal that comes after the first tick of the clock is the last one:
  // the rename below takes 40 ms (more than a tick on every system), so a
  // zero limit tries exactly once. Time only grows on a loaded machine, so
  // the count holds however slow the machine is.
  int calls = 0;
  auto slowAndBusy = [&](const std::string&, const std::string&) {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return platform::kErrSharingViolation;
  };
  EXPECT_FALSE(RenameWithRetry("a", "b", 0, slowAndBusy));
  EXPECT_EQ(calls, 1);
}

TEST_F(FileUtilsTest, CopyFileDataCopiesBytesAndTime) {
  const std::string content = Pattern(2 * kCopyBlockSize + 12345);
  WriteFile(P("src"), content);
  const int64_t odd = 1323215999;  // 2011, an odd second
  SetLastWriteTime(P("src"), odd);
  WriteFile(P("dst"), Pattern(4 * kCopyBlockSize));  // longer: must be cut

  ASSERT_EQ(CopyFileData(S("src"), S("dst"), true), 0);
  EXPECT_TRUE(ReadText(P("dst")) == content);
  EXPECT_EQ(ReadText(P("src")), content);
  EXPECT_EQ(LastWriteTime(P("dst")), odd - 1);  // packed: even seconds

  WriteFile(P("empty"), "");
  ASSERT_EQ(CopyFileData(S("empty"), S("dst"), false), 0);
  EXPECT_EQ(fs::file_size(P("dst")), 0u);
}

// Central European time: on 2026-10-25 at 01:00 UTC the clocks go back from
// 03:00 to 02:00, so 02:00..02:59 local happens twice.
constexpr const char* kSummerTimeZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// The copy keeps the source's time to the even second in every season, also
// inside the repeated autumn hour, whatever the season of the copy itself.
// The test runs itself again in a child process under a zone with summer
// time, so this process's zone is never changed.
TEST_F(FileUtilsTest, CopyKeepsTheLastWriteTimeInEverySeason) {
  VT_POSIX_ONLY(
      "a time zone of the test's own choosing (a TZ rule); Windows converts times "
      "in the zone of the system's settings");
  if (platform::GetEnv("TZ") != kSummerTimeZone) {
    const std::string command =
        std::string("TZ='") + kSummerTimeZone + "' '" + platform::ProgramPath() +
        "' --gtest_filter=FileUtilsTest.CopyKeepsTheLastWriteTimeInEverySeason"
        " > /dev/null 2>&1";
    EXPECT_EQ(0, platform::RunShell(command)) << command;
    return;
  }
  // The zone is in force: 00:30 UTC that night is 02:30 summer time.
  ASSERT_EQ(2, platform::UnixToLocal(1792888200).hour);
  const struct {
    const char* what;
    int64_t time;
  } cases[] = {
      {"first 02:30, summer time", 1792888200},
      {"second 02:30, winter time", 1792891800},
      {"last second of the first 02:59", 1792889999},
      {"last second of the second 02:59", 1792893599},
      {"just after the spring change", 1774747801},
      {"summer", 1782907200},
      {"winter", 1323215999},
  };
  for (const auto& c : cases) {
    WriteFile(P("src"), "x");
    SetLastWriteTime(P("src"), c.time);
    fs::remove(P("dst"));
    ASSERT_EQ(CopyFileData(S("src"), S("dst"), true), 0) << c.what;
    EXPECT_EQ(LastWriteTime(P("dst")), c.time - c.time % 2) << c.what;
  }
}

TEST_F(FileUtilsTest, CopyFileDataAnswersTheOpenError) {
  WriteFile(P("src"), "data");
  EXPECT_EQ(CopyFileData(S("missing"), S("dst"), true), platform::kErrFileNotFound);
  EXPECT_FALSE(fs::exists(P("dst")));
  EXPECT_EQ(CopyFileData(S("src"), S("nowhere/dst"), true), platform::kErrFileNotFound);
  // A copy onto itself must not truncate the file it reads.
  EXPECT_EQ(CopyFileData(S("src"), S("src"), true), platform::kErrSharingViolation);
  EXPECT_EQ(ReadText(P("src")), "data");
}

TEST_F(FileUtilsTest, CopyFileDataRespectsOtherProcessesLocks) {
  WriteFile(P("src"), "data");
  WriteFile(P("dst"), "old target");
  ASSERT_NO_FATAL_FAILURE(HoldInOtherProcess(P("src"), 3000));
  EXPECT_EQ(CopyFileData(S("src"), S("dst"), true), platform::kErrSharingViolation);
  EXPECT_EQ(ReadText(P("dst")), "old target");
  EXPECT_EQ(CopyFileData(S("src"), S("dst"), false),
            kShareAllPassesAHolder ? 0 : platform::kErrSharingViolation);
  Release(P("src"));
  EXPECT_EQ(ReadText(P("dst")), kShareAllPassesAHolder ? "data" : "old target");

  WriteFile(P("dst"), "data");
  ASSERT_NO_FATAL_FAILURE(HoldInOtherProcess(P("dst"), 3000));
  EXPECT_EQ(CopyFileData(S("dst"), S("other"), false),
            kShareAllPassesAHolder ? 0 : platform::kErrSharingViolation);
  WriteFile(P("src2"), "new");
  EXPECT_EQ(CopyFileData(S("src2"), S("dst"), false), platform::kErrSharingViolation);
  Release(P("dst"));
  EXPECT_EQ(ReadText(P("dst")), "data");  // the held target was not truncated
}

TEST_F(FileUtilsTest, CopyFileDataShortWriteRemovesThePartialTarget) {
  WriteFile(P("src"), Pattern(3 * kCopyBlockSize));
  // A file size limit that ends inside a block, in 512- or 1024-byte units
  // alike; the probe ignores the signal the limit raises.
  VT_POSIX_ONLY("ulimit -f");
  const std::string command = "ulimit -f 1500 && '" + kProbe + "' copy '" + S("src") + "' '" +
                              S("dst") + "' > '" + S("out") + "'";
  ASSERT_EQ(platform::RunShell(command), 0);
  EXPECT_EQ(ReadText(P("out")), std::to_string(kCopyShortWrite) + "\n");
  EXPECT_FALSE(fs::exists(P("dst")));
  EXPECT_EQ(testsupport::DirNames(dir_.path()), (std::set<std::string>{"out", "src"}));
  EXPECT_EQ(fs::file_size(P("src")), 3 * kCopyBlockSize);
}

TEST_F(FileUtilsTest, CopyFileDataRaisesOnAFailedRead) {
  // /proc/self/mem opens, but its first page is not mapped: the read fails.
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
  EXPECT_THROW(CopyFileData("/proc/self/mem", S("dst"), false), EInOutError);
  EXPECT_FALSE(fs::exists(P("dst")));
}

TEST_F(FileUtilsTest, MoveOrCopyFile) {
  WriteFile(P("a"), "A");
  const int64_t odd = 1323215999;
  SetLastWriteTime(P("a"), odd);

  // The rename keeps the time exactly.
  ASSERT_TRUE(MoveOrCopyFile(S("a"), S("b")));
  EXPECT_FALSE(fs::exists(P("a")));
  EXPECT_EQ(ReadText(P("b")), "A");
  EXPECT_EQ(LastWriteTime(P("b")), odd);

  // Onto an existing file: replaced by way of the copy, at packed precision.
  WriteFile(P("c"), "an older and longer C");
  ASSERT_TRUE(MoveOrCopyFile(S("b"), S("c")));
  EXPECT_FALSE(fs::exists(P("b")));
  EXPECT_EQ(ReadText(P("c")), "A");
  EXPECT_EQ(LastWriteTime(P("c")), odd - 1);

  // A missing directory or source: false, nothing changed.
  EXPECT_FALSE(MoveOrCopyFile(S("c"), S("nowhere/c")));
  EXPECT_EQ(ReadText(P("c")), "A");
  EXPECT_FALSE(MoveOrCopyFile(S("missing"), S("d")));
  EXPECT_FALSE(fs::exists(P("d")));
  // Onto itself: the rename and the copy refuse, the file stays whole.
  EXPECT_FALSE(MoveOrCopyFile(S("c"), S("c")));
  EXPECT_EQ(ReadText(P("c")), "A");
}

// Refuses the rename of one source, as a rename across file systems is
// refused, and notes on every write whether `watched` exists.
class CrossDevice : public platform::ForwardingFileSystem {
 public:
  CrossDevice(std::string source, std::string watched)
      : ForwardingFileSystem(platform::NativeFileSystem()),
        source_(std::move(source)),
        watched_(std::move(watched)) {}
  int Rename(const std::string& from, const std::string& to) override {
    if (from == source_) return platform::kErrNotSupported;
    return ForwardingFileSystem::Rename(from, to);
  }
  int Write(platform::NativeHandle h, const void* data, size_t size, size_t& written) override {
    ++writes;
    platform::PathInfo info;
    if (base_.Stat(watched_, info) == 0) watchedSeenWhileWriting = true;
    return ForwardingFileSystem::Write(h, data, size, written);
  }
  int writes = 0;
  bool watchedSeenWhileWriting = false;

 private:
  std::string source_, watched_;
};

// A move across file systems writes its copy under a hidden name and gives
// it the file's name only when it is whole: a run killed mid-copy never
// leaves a partial file under the name. A stale copy, even a link planted
// under the hidden name (made by `plant`), is removed first and nothing is
// written through it.
void FileUtilsTest::ExpectMoveAcrossFileSystemsCopiesUnderAHiddenName(
    void (*plant)(const fs::path& to, const fs::path& link)) {
  const std::string content = Pattern(kCopyBlockSize + 100);
  fs::create_directory(P("month"));
  WriteFile(P("victim"), "keep");
  for (const char* existing : {"", "an older file"}) {
    SCOPED_TRACE(existing);
    WriteFile(P("a"), content);
    fs::remove(P("month/a"));
    if (*existing != '\0') WriteFile(P("month/a"), existing);
    fs::remove(P("month/.a.tmp"));
    plant(P("victim"), P("month/.a.tmp"));
    EXPECT_EQ(HiddenTempPath(S("month/a")), S("month/.a.tmp"));

    CrossDevice crossDevice(S("a"), S("month/a"));
    {
      platform::ScopedFileSystem use(&crossDevice);
      ASSERT_TRUE(MoveOrCopyFile(S("a"), S("month/a")));
    }
    EXPECT_GT(crossDevice.writes, 1);
    EXPECT_EQ(crossDevice.watchedSeenWhileWriting, *existing != '\0');
    EXPECT_FALSE(fs::exists(P("a")));
    EXPECT_TRUE(ReadText(P("month/a")) == content);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(P("month/a"))));
    EXPECT_EQ(testsupport::DirNames(P("month")), std::set<std::string>{"a"});
    EXPECT_EQ(ReadText(P("victim")), "keep");
  }
}

TEST_F(FileUtilsTest, AMoveAcrossFileSystemsCopiesUnderAHiddenNameFirst) {
  ExpectMoveAcrossFileSystemsCopiesUnderAHiddenName(
      [](const fs::path& to, const fs::path& link) { fs::create_hard_link(to, link); });
}

TEST_F(FileUtilsTest, AMoveAcrossFileSystemsNeverCopiesThroughASymbolicLink) {
  VT_POSIX_ONLY("symbolic links");
  ExpectMoveAcrossFileSystemsCopiesUnderAHiddenName(
      [](const fs::path& to, const fs::path& link) { fs::create_symlink(to, link); });
}

// A move by copy onto a file already in the month folder replaces it in the
// rename itself: when that rename fails, the older copy is still there and
// the hidden copy is gone.
TEST_F(FileUtilsTest, AMoveByCopyThatCannotReplaceKeepsTheOlderCopyAndNothingHidden) {
  fs::create_directory(P("month"));
  WriteFile(P("a"), "newer");
  WriteFile(P("month/a"), "older");
  testsupport::FaultFileSystem faults;
  faults.AddRule(
      {testsupport::FaultKind::kRename, 1, true, testsupport::FaultError::kIoError, ".tmp"});
  {
    platform::ScopedFileSystem use(&faults);
    EXPECT_FALSE(MoveOrCopyFile(S("a"), S("month/a")));
  }
  ASSERT_EQ(faults.Fired().size(), 1u);
  EXPECT_EQ(ReadText(P("month/a")), "older");
  EXPECT_EQ(ReadText(P("a")), "newer");
  EXPECT_EQ(testsupport::DirNames(P("month")), std::set<std::string>{"a"});
}

// A share's other client, as two runs through two mounts of one share meet
// it: it holds the file open, so that the rename is refused as held
// (smbnetfs answers EBUSY), or it empties the name just after the copy took
// it (its own creation of the name truncates on smbnetfs).
class AnotherClient : public platform::ForwardingFileSystem {
 public:
  enum Act { kHoldsTheSource, kEmptiesTheCopy };
  AnotherClient(Act act, std::string target)
      : ForwardingFileSystem(platform::NativeFileSystem()), act_(act), target_(std::move(target)) {}
  int RenameAt(const platform::Directory&, const std::string&, const std::string&) override {
    ++sourceRenames;
    return act_ == kHoldsTheSource ? platform::kErrSharingViolation : platform::kErrNotSupported;
  }
  int Rename(const std::string& from, const std::string& to) override {
    const int rc = ForwardingFileSystem::Rename(from, to);
    if (rc == 0 && to == target_) std::ofstream(to, std::ios::trunc).close();
    return rc;
  }
  int sourceRenames = 0;

 private:
  Act act_;
  std::string target_;
};

// A move never ends with the file nowhere or twice: one whose rename is
// refused as held is not copied (the source's removal would be refused too),
// and a copy is not followed by the source's removal unless the name holds
// the copy whole.
TEST_F(FileUtilsTest, AMoveThatAnotherClientMeetsKeepsTheSource) {
  fs::create_directory(P("month"));
  for (const AnotherClient::Act act :
       {AnotherClient::kHoldsTheSource, AnotherClient::kEmptiesTheCopy}) {
    SCOPED_TRACE(int(act));
    WriteFile(P("a"), "the data");
    fs::remove(P("month/a"));
    AnotherClient other(act, S("month/a"));
    int rc = 0;
    {
      platform::Directory dir;
      ASSERT_EQ(dir.Open(dir_.path().string()), 0);
      platform::ScopedFileSystem use(&other);
      rc = MoveOrCopyFileAtCode(dir, "a", "month/a");
    }
    EXPECT_GE(other.sourceRenames, 1);
    EXPECT_EQ(rc, act == AnotherClient::kHoldsTheSource ? platform::kErrSharingViolation
                                                        : platform::kErrAlreadyExists);
    EXPECT_EQ(ReadText(P("a")), "the data");
    const std::set<std::string> left = testsupport::DirNames(P("month"));
    EXPECT_EQ(left, act == AnotherClient::kHoldsTheSource ? std::set<std::string>{}
                                                          : std::set<std::string>{"a"});
  }
}

// Which hidden temporaries no run can still be writing, and what a copy
// clears of them: the old shared form, this run's own, one of a gone
// process of this host, and others only once stale.
TEST_F(FileUtilsTest, DeadTemporariesAreToldApartFromOnesAnotherRunMayStillWrite) {
  const std::string& tag = platform::RunTag();
  const std::string host = tag.substr(0, tag.rfind('-', tag.rfind('-') - 1));
  const std::string gone = host + "-2147483000-0badf00d";  // no such process
  const std::string alive = host + "-" + IntText(int64_t(platform::ProcessId())) + "-00000000";
  const std::string elsewhere = "another_host-42-0badf00d";
  const int64_t now = platform::LocalToUnix(platform::Now());
  const int64_t stale = now - kStaleTemporarySeconds - 60;
  struct Case {
    std::string entry, of;
    int64_t written;
    bool dead;
  };
  const Case cases[] = {
      {".a.tmp", "a", now, true},
      {RunTempName("a"), "a", now, true},
      {".a." + gone + ".tmp", "a", now, true},
      {".a." + alive + ".tmp", "a", now, false},
      {".a." + alive + ".tmp", "a", stale, true},
      {".a." + elsewhere + ".tmp", "a", now, false},
      {".a." + elsewhere + ".tmp", "a", stale, true},
      {".b." + gone + ".tmp", "a", now, false},
      {"a." + gone + ".tmp", "a", now, false},
      {".a.not-a-tag.tmp", "a", stale, false},
      {".X.BGL.tmp", "", now, true},
      {".X.BGL." + gone + ".tmp", "", now, true},
      {".report.json.tmp", "", stale, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDeadTemporary(c.entry, c.of, c.written), c.dead) << c.entry << " of " << c.of;
  }

  // A copy clears the dead ones of its own name.
  fs::create_directory(P("month"));
  const std::set<std::string> kept = {".a." + alive + ".tmp", ".a." + elsewhere + ".tmp",
                                      ".b." + gone + ".tmp"};
  for (const std::string& name : kept) WriteFile(P("month") / name, "kept");
  WriteFile(P("month") / (".a." + gone + ".tmp"), "dead");
  WriteFile(P("a"), "a");
  ASSERT_EQ(CopyFileData(S("a"), S("month/a"), true), 0);
  std::set<std::string> after = kept;
  after.insert("a");
  EXPECT_EQ(testsupport::DirNames(P("month")), after);
}

// A read-only file (no write permission bit) cannot be deleted, so it is not
// replaced by a move either; it may itself be moved by renaming, but not by
// way of a copy, which would leave it under both names.
TEST_F(FileUtilsTest, ReadOnlyFilesAreNotReplacedAndMoveOnlyByRenaming) {
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  WriteFile(P("a"), "A");
  WriteFile(P("ro"), "old");
  fs::permissions(P("ro"), readOnly);
  EXPECT_FALSE(MoveOrCopyFile(S("a"), S("ro")));
  EXPECT_EQ(CopyFileData(S("a"), S("ro"), true), platform::kErrAccessDenied);
  EXPECT_EQ(ReadText(P("ro")), "old");
  EXPECT_EQ(ReadText(P("a")), "A");

  fs::permissions(P("a"), readOnly);
  EXPECT_TRUE(MoveOrCopyFile(S("a"), S("b")));
  EXPECT_EQ(ReadText(P("b")), "A");

  CrossDevice crossDevice(S("b"), S("c"));
  {
    platform::ScopedFileSystem use(&crossDevice);
    EXPECT_FALSE(MoveOrCopyFile(S("b"), S("c")));
  }
  EXPECT_EQ(crossDevice.writes, 0);
  EXPECT_EQ(testsupport::DirNames(dir_.path()), (std::set<std::string>{"b", "ro"}));
}

// A file another process holds (a producer still writing it) is neither
// deleted nor moved, as on a platform that refuses files open elsewhere.
TEST_F(FileUtilsTest, FilesHeldByAnotherProcessAreNotDeletedOrMoved) {
  WriteFile(P("held"), "data");
  fs::create_directory(P("month"));
  ASSERT_NO_FATAL_FAILURE(HoldInOtherProcess(P("held"), 3000));
  EXPECT_FALSE(EraseFile(S("held")));
  EXPECT_FALSE(MoveOrCopyFile(S("held"), S("month/held")));
  Release(P("held"));
  EXPECT_EQ(ReadText(P("held")), "data");
  EXPECT_FALSE(fs::exists(P("month/held")));
}

TEST_F(FileUtilsTest, MoveOntoAnExistingFileRefusesASourceBeingWritten) {
  WriteFile(P("a"), "A");
  WriteFile(P("b"), "B");
  ASSERT_NO_FATAL_FAILURE(HoldInOtherProcess(P("a"), 3000));
  EXPECT_FALSE(MoveOrCopyFile(S("a"), S("b")));
  Release(P("a"));
  EXPECT_EQ(ReadText(P("a")), "A");
  EXPECT_EQ(ReadText(P("b")), "B");
}

TEST_F(FileUtilsTest, ReadStreamReadsSizesAndSeeks) {
  WriteFile(P("f"), "0123456789");
  std::unique_ptr<TReadStream> stream = OpenReadStream(S("f"), 1.0, 50);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Size(), 10);
  char buffer[16] = {};
  EXPECT_EQ(stream->Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_TRUE(stream->Seek(8));
  EXPECT_EQ(stream->Read(buffer, 16), 2);  // short at the end
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(stream->Read(buffer, 16), 0);
  EXPECT_FALSE(stream->Seek(-1));  // refused, position kept
  EXPECT_TRUE(stream->Seek(1));
  EXPECT_FALSE(stream->Seek(-1));
  EXPECT_EQ(stream->Read(buffer, 1), 1);
  EXPECT_EQ(buffer[0], '1');
  EXPECT_TRUE(stream->Seek(100));
  EXPECT_EQ(stream->Read(buffer, 1), 0);
  // Reads at a position leave the current one alone.
  EXPECT_TRUE(stream->Seek(2));
  EXPECT_EQ(stream->ReadAt(7, buffer, 16), 3);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(stream->Read(buffer, 1), 1);
  EXPECT_EQ(buffer[0], '2');
  EXPECT_EQ(stream->SizeAtOpen(), 10);

  // Held exclusively: another process cannot lock the file until it is closed.
  EXPECT_EQ(TryLockInOtherProcess(P("f")), 2);
  CloseReadStream(stream);
  EXPECT_EQ(stream, nullptr);
  CloseReadStream(stream);  // none: nothing happens
  EXPECT_EQ(TryLockInOtherProcess(P("f")), 0);
}

TEST_F(FileUtilsTest, OpenReadStreamWaitsForAnotherProcessToRelease) {
  WriteFile(P("f"), "data");
  // Held until the wait has begun, however late that is on a loaded machine;
  // the announcement lets it go, and a later poll opens the file.
  ASSERT_NO_FATAL_FAILURE(HoldInOtherProcess(P("f"), 60000));
  int waitsAnnounced = 0;
  std::unique_ptr<TReadStream> stream = OpenReadStream(S("f"), 60.0, 50, [&] {
    ++waitsAnnounced;
    Release(P("f"));
  });
  EXPECT_EQ(waitsAnnounced, 1);  // once, however many polls
  ASSERT_NE(stream, nullptr);
  char buffer[4];
  EXPECT_EQ(stream->Read(buffer, 4), 4);
  CloseReadStream(stream);
}

using FileUtilsDeathTest = FileUtilsTest;

// A missing or held file ends the run with its one "Erro 4453" line; anything
// else in the file's place (a pipe, which must not block the open, or a
// directory) is waited for the same way, and the log says why it failed.
TEST_F(FileUtilsDeathTest, OpenReadStreamEndsTheRunAfterTheWait) {
  VT_POSIX_ONLY("the dying child writes into its fixture's directory, which only a fork shares");
  WriteFile(P("held"), "data");
  ASSERT_EQ(platform::RunShell("mkfifo '" + S("pipe") + "'"), 0);
  fs::create_directory(P("dir"));
  // Held until the cases are done, however long they take.
  ASSERT_NO_FATAL_FAILURE(HoldInOtherProcess(P("held"), 60000));
  const struct {
    const char* name;
    std::string why;  // the line before the "Erro 4453" one, if any
  } cases[] = {
      {"missing", ""},
      {"held", ""},
      {"pipe", "cannot open " + S("pipe") + ": not a regular file"},
      {"dir", "cannot open " + S("dir") + ": " + platform::ErrorText(21)},  // EISDIR
  };
  for (const auto& c : cases) {
    const std::string path = S(c.name);
    Clock::time_point start = Clock::now();
    EXPECT_EXIT(
        {
          fs::current_path(dir_.path());  // the run log goes next to the file
          OpenReadStream(path, 0.3, 50);
        },
        ::testing::ExitedWithCode(testsupport::ExitCodeAsSeen(kExitFileUnavailable)), "")
        << c.name;
    // The wait asked for, not the default 20 s (a loaded machine may take a
    // few seconds to start and end the dying child).
    EXPECT_GE(SecondsSince(start), 0.3) << c.name;
    EXPECT_LT(SecondsSince(start), 15.0) << c.name;
    std::vector<std::string> expected;
    if (!c.why.empty()) expected.push_back(c.why);
    expected.push_back("Erro 4453 ao abrir o arquivo " + path + ".");
    EXPECT_EQ(testsupport::LogTexts(P(LogFileName())), expected) << c.name;
    fs::remove(P(LogFileName()));
  }
  Release(P("held"));
}

// A file that goes after its open (another client deleted it on a share:
// the open succeeds, the read finds it gone) is opened again and read whole
// when it is back; what was read before it went does not count.
TEST_F(FileUtilsTest, UseReadStreamReadsAFileAgainThatWentAfterItsOpen) {
  WriteFile(P("gone.dat"), "0123456789");
  for (FaultError gone : {FaultError::kGone, FaultError::kStale}) {
    SCOPED_TRACE(testsupport::FaultErrorName(gone));
    FaultFileSystem faults;
    faults.AddRule(
        {FaultKind::kRead, 2, false, gone, "gone.dat"});  // the second read of the first open
    std::vector<std::string> reads;
    int waitsAnnounced = 0;
    {
      platform::ScopedFileSystem use(&faults);
      UseReadStream(
          S("gone.dat"),
          [&](TReadStream& stream) {
            reads.emplace_back();
            char buffer[5];
            while (int64_t n = stream.Read(buffer, 5)) reads.back().append(buffer, size_t(n));
          },
          [&] { ++waitsAnnounced; }, 5.0, 50);
    }
    EXPECT_EQ(reads, (std::vector<std::string>{"01234", "0123456789"}));
    EXPECT_EQ(waitsAnnounced, 1);
    EXPECT_EQ(faults.Calls(FaultKind::kOpen), 2);
  }
  // Any other read failure goes through as it is.
  FaultFileSystem faults;
  faults.AddRule({FaultKind::kRead, 1, false, FaultError::kIoError, "gone.dat"});
  platform::ScopedFileSystem use(&faults);
  EXPECT_THROW(UseReadStream(S("gone.dat"),
                             [](TReadStream& stream) {
                               char buffer[5];
                               stream.Read(buffer, 5);
                             }),
               EInOutError);
  EXPECT_EQ(faults.Calls(FaultKind::kOpen), 1);
}

// A file that stays gone after its open ends the run as a missing one does:
// after the wait, with exit code 4453 (a stale handle is named in the log).
TEST_F(FileUtilsDeathTest, UseReadStreamEndsTheRunWhenTheFileStaysGone) {
  VT_POSIX_ONLY("the dying child writes into its fixture's directory, which only a fork shares");
  WriteFile(P("gone.dat"), "data");
  for (FaultError gone : {FaultError::kGone, FaultError::kStale}) {
    SCOPED_TRACE(testsupport::FaultErrorName(gone));
    const std::string path = S("gone.dat");
    const Clock::time_point start = Clock::now();
    EXPECT_EXIT(
        {
          fs::current_path(dir_.path());
          FaultFileSystem faults;
          faults.AddRule({FaultKind::kRead, 1, true, gone, "gone.dat"});
          platform::ScopedFileSystem use(&faults);
          UseReadStream(
              path,
              [](TReadStream& stream) {
                char buffer[4];
                stream.Read(buffer, 4);
              },
              {}, 0.3, 50);
        },
        ::testing::ExitedWithCode(testsupport::ExitCodeAsSeen(kExitFileUnavailable)), "");
    EXPECT_GE(SecondsSince(start), 0.3);
    std::vector<std::string> expected;
    if (gone == FaultError::kStale) {
      expected.push_back("cannot open " + path + ": " + platform::ErrorText(platform::kErrStale));
    }
    expected.push_back("Erro 4453 ao abrir o arquivo " + path + ".");
    EXPECT_EQ(testsupport::LogTexts(P(LogFileName())), expected);
    fs::remove(P(LogFileName()));
  }
}

TEST_F(FileUtilsTest, WriteStream) {
  WriteFile(P("f"), "an older and longer content");
  std::unique_ptr<TWriteStream> stream = CreateWriteStream(S("f"));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Size(), 0);  // replaced
  EXPECT_EQ(stream->Write("0123456789", 10), 10);
  EXPECT_EQ(stream->Position(), 10);
  EXPECT_EQ(stream->Size(), 10);
  EXPECT_TRUE(stream->Seek(2));
  EXPECT_FALSE(stream->Seek(-1));
  EXPECT_EQ(stream->Position(), 2);
  EXPECT_EQ(stream->Write("ab", 2), 2);
  EXPECT_EQ(stream->Position(), 4);
  EXPECT_EQ(stream->Sync(), 0);
  EXPECT_EQ(TryLockInOtherProcess(P("f")), 2);  // no sharing
  stream.reset();                               // released: closed
  EXPECT_EQ(ReadText(P("f")), "01ab456789");
  EXPECT_EQ(TryLockInOtherProcess(P("f")), 0);

  EXPECT_EQ(CreateWriteStream(S("nowhere/f")), nullptr);
  EXPECT_FALSE(fs::exists(P("nowhere")));
}

// Watches one path through every call of a replacing write: the name must
// hold the older content or the new one after each step, and is never
// removed.
class WatchReplacedName : public platform::ForwardingFileSystem {
 public:
  WatchReplacedName(std::string path, std::string older, std::string newer)
      : ForwardingFileSystem(platform::NativeFileSystem()),
        path_(std::move(path)),
        older_(std::move(older)),
        newer_(std::move(newer)) {}
  int Write(platform::NativeHandle h, const void* data, size_t size, size_t& written) override {
    return Checked(base_.Write(h, data, size, written));
  }
  int Sync(platform::NativeHandle h) override { return Checked(base_.Sync(h)); }
  int Close(platform::NativeHandle h) override { return Checked(base_.Close(h)); }
  int Remove(const std::string& path) override {
    removedWatched = removedWatched || path == path_;
    return Checked(base_.Remove(path));
  }
  int RenameReplacing(const std::string& from, const std::string& to) override {
    return Checked(base_.RenameReplacing(from, to));
  }
  int steps = 0;
  bool removedWatched = false;
  bool nameEverLost = false;

 private:
  int Checked(int rc) {
    ++steps;
    const std::string now = ReadText(path_);
    if (!fs::exists(path_) || (now != older_ && now != newer_)) nameEverLost = true;
    return rc;
  }
  std::string path_, older_, newer_;
};

TEST_F(FileUtilsTest, WriteFileReplacingSwapsTheFileInOneStep) {
  WriteFile(P("report.json"), "older");
  WatchReplacedName watch(S("report.json"), "older", "newer");
  {
    platform::ScopedFileSystem use(&watch);
    ASSERT_EQ(WriteFileReplacing(S("report.json"), "newer"), 0);
  }
  EXPECT_GE(watch.steps, 4);
  EXPECT_FALSE(watch.nameEverLost);
  EXPECT_FALSE(watch.removedWatched);
  EXPECT_EQ(ReadText(P("report.json")), "newer");
  EXPECT_EQ(testsupport::DirNames(dir_.path()), std::set<std::string>{"report.json"});

  // A failed rename keeps the older file and leaves no temporary one.
  testsupport::FaultFileSystem faults;
  faults.AddRule({testsupport::FaultKind::kRename, 1, true, testsupport::FaultError::kIoError, ""});
  {
    platform::ScopedFileSystem use(&faults);
    EXPECT_EQ(WriteFileReplacing(S("report.json"), "third"), platform::kErrIoError);
  }
  EXPECT_TRUE(faults.UnsyncedRenames().empty());
  EXPECT_EQ(ReadText(P("report.json")), "newer");
  EXPECT_EQ(testsupport::DirNames(dir_.path()), std::set<std::string>{"report.json"});
}

// What stands under the name decides: a read-only file, one another process
// holds and a folder stay; a link is itself replaced, and what it points to
// is left alone.
TEST_F(FileUtilsTest, WriteFileReplacingRefusesWhatItMustNotReplace) {
  WriteFile(P("ro"), "old");
  fs::permissions(P("ro"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(WriteFileReplacing(S("ro"), "new"), platform::kErrAccessDenied);
  EXPECT_EQ(ReadText(P("ro")), "old");

  fs::create_directory(P("folder"));
  EXPECT_NE(WriteFileReplacing(S("folder"), "new"), 0);
  EXPECT_TRUE(fs::is_directory(P("folder")));

  WriteFile(P("held"), "old");
  ASSERT_NO_FATAL_FAILURE(HoldInOtherProcess(P("held"), 3000));
  EXPECT_NE(WriteFileReplacing(S("held"), "new"), 0);
  Release(P("held"));
  EXPECT_EQ(ReadText(P("held")), "old");
  for (const std::string& name : testsupport::DirNames(dir_.path())) {
    EXPECT_NE(name[0], '.') << "temporary file left: " << name;
  }
}

TEST_F(FileUtilsTest, WriteFileReplacingReplacesALinkNotItsTarget) {
  VT_POSIX_ONLY("symbolic links");
  WriteFile(P("victim"), "keep");
  fs::create_symlink(P("victim"), P("report.json"));
  ASSERT_EQ(WriteFileReplacing(S("report.json"), "new"), 0);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(P("report.json"))));
  EXPECT_EQ(ReadText(P("report.json")), "new");
  EXPECT_EQ(ReadText(P("victim")), "keep");
}

}  // namespace
}  // namespace vt
