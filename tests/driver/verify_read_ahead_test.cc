#include "driver/verify_read_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/switch_table.h"
#include "driver/verify.h"
#include "driver_test_support.h"
#include "support/fault_file_system.h"

namespace vt {
namespace {

using testsupport::At;
using testsupport::BglFile;
using testsupport::CaptureConsole;
using testsupport::Defect;
using testsupport::FakeCommandLine;
using testsupport::FaultError;
using testsupport::FaultFileSystem;
using testsupport::FaultKind;
using testsupport::FaultRule;
using testsupport::MakeBglFile;
using testsupport::WithDefect;
using testsupport::WriteBglFile;

const TMoment t0 = At(2011, 12, 6, 0, 0, 0);

TEST(ThreadsSwitch, ReadsANumberOfWorkersOrLeavesTheChoiceToTheFileSystem) {
  struct Case {
    std::vector<std::string> params;
    int32_t threads;
    bool warned;
  };
  // Whole numbers from 0 to 64 are taken, in either letter case and after a colon or an equals
  // sign. Anything else, such as 65, -1 or a missing value, leaves the automatic choice and
  // produces a warning.
  const std::vector<Case> cases = {
      {{"dir"}, kReadAheadAutomatic, false},
      {{"dir", "-THREADS:8"}, 8, false},
      {{"dir", "-threads=0"}, 0, false},
      {{"dir", "-THREADS:64"}, 64, false},
      {{"dir", "-THREADS:65"}, kReadAheadAutomatic, true},
      {{"dir", "-THREADS:-1"}, kReadAheadAutomatic, true},
      {{"dir", "-THREADS:many"}, kReadAheadAutomatic, true},
      {{"dir", "-THREADS"}, kReadAheadAutomatic, true},
      // The first one decides, as for every switch.
      {{"dir", "-THREADS:2", "-THREADS:9"}, 2, false},
  };
  for (const Case& c : cases) {
    // The switch reader is handed only the settings, so it has to find its parameters through this
    // object, which must stay alive during the call.
    FakeCommandLine line(c.params);
    TRunSettings settings;
    ReadThreadsSwitch(settings);
    EXPECT_EQ(settings.readAheadThreads, c.threads) << c.params.back();
    EXPECT_EQ(!ThreadsSwitchWarning(settings).empty(), c.warned) << c.params.back();
  }
}

TEST(ThreadsSwitch, ForcedCountWinsAndALocalDiskReadsOneFileAtATime) {
  testsupport::TempDir local;
  TRunRecord record;
  TRunSettings& settings = record.settings;
  settings.directory = local.WithSeparator();
  ASSERT_FALSE(platform::IsOnNetworkFileSystem(settings.directory));
  EXPECT_EQ(ChooseReadAheadThreads(record), 0);
  settings.readAheadThreads = 5;
  EXPECT_EQ(ChooseReadAheadThreads(record), 5);
  settings.readAheadThreads = 0;
  EXPECT_EQ(ChooseReadAheadThreads(record), 0);
}

// A file system that takes every directory for a share, counting the questions.
class CountedShare : public platform::ForwardingFileSystem {
 public:
  CountedShare() : ForwardingFileSystem(platform::NativeFileSystem()) {}
  bool IsRemote(const std::string&) override {
    ++asked;
    return true;
  }
  int asked = 0;
};

// On a share the question is a round trip: the run asks it once for its
// directory, however many passes choose their workers, and again only for
// another directory.
TEST(ThreadsSwitch, TheRunAsksWhetherItsDirectoryIsOnAShareOnce) {
  CountedShare share;
  platform::ScopedFileSystem use(&share);
  TRunRecord record;
  record.settings.directory = "one/";
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(ChooseReadAheadThreads(record), kNetworkReadAheadThreads);
    EXPECT_TRUE(ReadAheadAdapts(record));
  }
  EXPECT_EQ(share.asked, 1);
  record.settings.directory = "two/";
  EXPECT_EQ(ChooseReadAheadThreads(record), kNetworkReadAheadThreads);
  EXPECT_EQ(share.asked, 2);
}

// A share whose client is known to do best with 6 requests in flight.
class KnownShare : public CountedShare {
 public:
  int SuitedInFlight(const std::string&) override {
    ++suitedAsked;
    return 6;
  }
  int suitedAsked = 0;
};

// The known count is used as it is, asked once per directory, and the tuner
// does not move it; -THREADS still forces any count.
TEST(ThreadsSwitch, AShareWithAKnownCountKeepsIt) {
  KnownShare share;
  platform::ScopedFileSystem use(&share);
  TRunRecord record;
  record.settings.directory = "known/";
  EXPECT_EQ(ChooseReadAheadThreads(record), 6);
  EXPECT_EQ(ChooseReadAheadThreads(record), 6);
  EXPECT_FALSE(ReadAheadAdapts(record));
  EXPECT_EQ(share.suitedAsked, 1);
  record.settings.readAheadThreads = 32;
  EXPECT_EQ(ChooseReadAheadThreads(record), 32);
  EXPECT_FALSE(ReadAheadAdapts(record));
}

// The pass with and without read-ahead, on a directory whose files fail
// every check somewhere, under a file system that counts the calls on it.
class VerifyReadAheadTest : public testsupport::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // Two chains of 40 files, some broken; a gap that closes and one that
    // does not.
    for (char letter : {'L', 'M'}) {
      for (int i = 0; i < 40; ++i) {
        const TMoment start =
            t0 + i * 3600 + (i == 12 ? 60 : 0) + (letter == 'M' && i > 30 ? 7 : 0);
        BglFile f = MakeBglFile(0, 4, letter, start, t0 + (i + 1) * 3600, size_t(i % 5) * 9);
        if (i == 3) f = WithDefect(f, Defect::kWrongTag);
        if (i == 7) f = WithDefect(f, Defect::kHeaderTddDiffers);
        if (i == 19) f = WithDefect(f, Defect::kBadEndMarker);
        if (i == 23) f = WithDefect(f, Defect::kEmpty);
        if (i == 29) f = WithDefect(f, Defect::kShorterThan14);
        WriteBglFile(dir.path(), f);
      }
    }
  }

  struct Pass {
    std::string console;
    std::string log;
    bool errors = false;
    int64_t opens = 0;
    int64_t reads = 0;
    std::vector<int32_t> payloads;
    bool firedOnWorker = false;
  };

  // Each call scans into a new record, so no pass sees what an earlier one stored.
  Pass Run(int threads, const std::vector<FaultRule>& rules = {}) {
    TRunRecord record;
    TCatalogue& catalogue = record.catalogue;
    // Done before the counting file system is installed, so the scan adds nothing to the counts.
    ScanAndSort(record);
    // Only the calls on the audited files count (not the run log's).
    FaultFileSystem faults;
    faults.CountOnly(dir.path().string());
    // The rule is copied so that it can be limited to the audited directory without changing the
    // caller's.
    for (FaultRule rule : rules) {
      rule.pathPart = dir.path().string();
      faults.AddRule(rule);
    }
    TRunSettings& settings = record.settings;
    settings.listAll = true;
    settings.readAheadThreads = threads;
    // The log grows over the runs of one test; only the text added after this point belongs to
    // this pass.
    const size_t logBefore = LogText().size();
    Pass pass;
    {
      platform::ScopedFileSystem use(&faults);
      pass.console = CaptureConsole([&] { VerifyChains(record); });
    }
    pass.log = LogText().substr(logBefore);
    pass.errors = record.ErrorsFound();
    pass.opens = faults.Calls(FaultKind::kOpen);
    pass.reads = faults.Calls(FaultKind::kRead);
    for (int32_t i = 0; i < catalogue.count; ++i) {
      pass.payloads.push_back(catalogue.entries[size_t(i)].payloadLength);
    }
    for (const auto& fired : faults.Fired()) pass.firedOnWorker |= fired.offMainThread;
    return pass;
  }

  // The run-log lines without their stamps.
  static std::vector<std::string> Texts(const std::string& log) {
    // The first 41 characters of a line are its stamp. A line no longer than that is kept whole,
    // so it still counts in the comparison. If the last line has no line break, from ends up past
    // the size and the loop stops.
    std::vector<std::string> texts;
    size_t from = 0;
    while (from < log.size()) {
      size_t end = log.find("\r\n", from);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(from, end - from);
      texts.push_back(line.size() > 41 ? line.substr(41) : line);
      from = end + 2;
    }
    return texts;
  }

  // Opens and reads are left out because a failed fetch rightly adds to them; the tests compare
  // them where they must agree.
  static void ExpectSame(const Pass& a, const Pass& b) {
    EXPECT_EQ(a.console, b.console);
    EXPECT_EQ(Texts(a.log), Texts(b.log));
    EXPECT_EQ(a.errors, b.errors);
    EXPECT_EQ(a.payloads, b.payloads);
  }
};

TEST_F(VerifyReadAheadTest, EveryWorkerCountGivesTheSerialOutputWithTheSameCallsPerFile) {
  const Pass serial = Run(0);
  // These make sure that the reference really contains errors, gaps and a log entry, since
  // comparing uneventful passes would prove little.
  ASSERT_TRUE(serial.errors);
  ASSERT_NE(serial.console.find("GAP!"), std::string::npos);
  ASSERT_NE(serial.console.find("Gap not closed"), std::string::npos);
  ASSERT_NE(serial.log.find("DIVUREV TDD"), std::string::npos);
  // One open per file; two reads (the start, the end) except for an empty file.
  EXPECT_EQ(serial.opens, 80);
  // There are 80 files, two of them empty, one in each chain: 2 * 80 - 2 = 158 reads.
  EXPECT_EQ(serial.reads, 2 * 80 - 2);
  for (int threads : {1, 3, 8, 32}) {
    SCOPED_TRACE(threads);
    const Pass ahead = Run(threads);
    ExpectSame(serial, ahead);
    EXPECT_EQ(ahead.opens, serial.opens);
    EXPECT_EQ(ahead.reads, serial.reads);
  }
}

TEST_F(VerifyReadAheadTest, AFetchThatFailsIsReadAgainByThePassAtItsTurn) {
  const Pass serial = Run(0);
  struct Case {
    FaultKind kind;
    FaultError error;
  };
  for (const Case c : {Case{FaultKind::kOpen, FaultError::kSharingViolation},
                       Case{FaultKind::kOpen, FaultError::kIoError},
                       Case{FaultKind::kRead, FaultError::kIoError}}) {
    // With several workers the nth call may fall on a different file from run to run, so the
    // expectations must hold whichever file it hits.
    for (int64_t nth : {1, 17, 40, 79}) {
      SCOPED_TRACE(std::string(FaultKindName(c.kind)) + " " + std::to_string(nth));
      FaultRule rule;
      rule.kind = c.kind;
      rule.nth = nth;
      rule.error = c.error;
      const Pass ahead = Run(4, {rule});
      // The worker met the failure; the pass opened the file again itself.
      EXPECT_TRUE(ahead.firedOnWorker);
      ExpectSame(serial, ahead);
      // The failed fetch costs one extra open, 81 instead of 80, even when it was a read that
      // failed. Reads are not compared, as their number depends on which read of the file was
      // refused.
      EXPECT_EQ(ahead.opens, serial.opens + 1);
    }
  }
}

}  // namespace
}  // namespace vt
